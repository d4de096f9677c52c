#pragma once

#include "common/Prompter.h"
#include "server/UserAdmin.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tulvex::ui {

// The user editor: user ID, name, password twice and "启用". "确定(&O)" checks the
// fields, the ID's uniqueness, saves on the server and closes only when the save
// was confirmed; the key then names the user.
class TfrmEditData_User : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditData_User(Prompter& prompter, QWidget* parent = nullptr);

    void editNew(const QString& caption);
    void editUser(const server::ServerUser& u);

    qint64 tag() const { return key_; }
    QString userId() const;
    QString userName() const;
    bool enabled() const;

    // Saves to the server through this; tests may replace it.
    std::function<qint64(const server::UserEdit&)> save;

    // Checks the fields, then checks the ID and saves on a worker; closes when confirmed.
    void accept() override;
    // Refused while a save is on its way.
    void reject() override;
    bool saving() const { return saving_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void warn(const server::UserProblem& p);

    Prompter& prompter_;
    qint64 key_ = 0;
    bool saving_ = false;
    QPushButton* ok_ = nullptr;
    QLineEdit* userId_;
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    QCheckBox* enable_;
    QLabel* created_;
    QLabel* createdAt_;
};

} // namespace tulvex::ui
