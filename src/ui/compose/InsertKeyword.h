#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QComboBox;
class QPushButton;

namespace tulvex::ui {

// "插入自定义关键字": picks one of a recipient's custom keywords.
class TfrmInsertKeword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInsertKeword(Prompter& prompter, QWidget* parent = nullptr);
    void setKeywords(const QStringList& keywords);
    QString chosen() const;

private:
    void next();

    Prompter& prompter_;
    QComboBox* combo_;
};

} // namespace tulvex::ui
