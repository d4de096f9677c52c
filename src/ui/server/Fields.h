#pragma once

class QLineEdit;
class QWidget;

namespace tulvex::ui {

// A line edit of the connection windows with its object name and maximum
// length; masked edits show dots.
QLineEdit* Field(QWidget* parent, const char* name, int maxLength, bool masked = false);

} // namespace tulvex::ui
