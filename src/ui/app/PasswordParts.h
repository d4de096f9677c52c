#pragma once

#include <QString>
#include <Qt>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tulvex::ui {

// Pieces the two password dialogs (TfrmLogin, TfrmPassword) share.

// A password edit with the given object name.
QLineEdit* PasswordEdit(QWidget* parent, const QString& name);

// The OK/cancel row at the right. Enter in an edit is handled by the edit's
// own returnPressed; a default button would act on the same key press a
// second time, so neither button is one.
QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel);

// A dialog frame without close, minimise or maximise boxes.
constexpr Qt::WindowFlags kNoBorderIcons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace tulvex::ui
