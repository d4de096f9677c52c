#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace tulvex::ui {

// "新建连接" / "修改连接": one saved connection.
class TfrmAccountModi : public QDialog {
    Q_OBJECT
public:
    TfrmAccountModi(Prompter& prompter, QWidget* parent = nullptr);
    // New: empty fields, "保存密码" ticked.
    void beginNew();
    // Edit: the row's values; the password field shows a placeholder for the saved password.
    void beginEdit(qint64 key, const QString& name, const QString& addr, const QString& user,
                   const QString& savedPassword, bool savePassword);
    void accept() override;

    static QString PasswordPlaceholder() { return QStringLiteral("****03795633****"); }

private:
    Prompter& prompter_;
    QLineEdit* name_;
    QLineEdit* addr_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* savePwd_;
    qint64 key_ = 0;
    QString savedPassword_;
    QString savedUser_;   // the user ID the saved password was enciphered under
};

} // namespace tulvex::ui
