#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTreeWidget;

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

// "连接管理": the saved connections.
class TfrmAccountAdmin : public QDialog {
    Q_OBJECT
public:
    TfrmAccountAdmin(Prompter& prompter, QWidget* parent = nullptr);
    void reload();
    void newConnection();
    void editConnection();
    void deleteConnections();
    TfrmAccountModi* editor() const { return editor_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Prompter& prompter_;
    QTreeWidget* list_;
    QLabel* status_;
    QMenu* popup_;
    TfrmAccountModi* editor_ = nullptr;
};

// "连接企业自建服务器": choose a connection and sign in.
class TfrmLoginCROP : public QDialog {
    Q_OBJECT
public:
    TfrmLoginCROP(Prompter& prompter, QWidget* parent = nullptr);
    void load();
    void connectClick();
    QString connectionName() const;
    qint64 connectionKey() const { return key_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseConnection(const QString& name);

    Prompter& prompter_;
    QComboBox* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* savePwd_;
    QLabel* address_;
    qint64 key_ = -1;
    QString source_;   // the typed password, or "Encry_" + the saved one
    bool filling_ = false;
};

} // namespace tulvex::ui
