#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tulvex::ui {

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
