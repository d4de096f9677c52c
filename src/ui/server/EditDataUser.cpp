/*
 * Runs the dialog that creates a user or changes an existing one. The caller fills it through
 * editNew or editUser before showing it, and key_ separates the two cases: 0 for a new user, the
 * user's uniqid otherwise. accept() copies the fields into a UserEdit, checks them at once and
 * hands the ID check and the save to a worker. While saving_ is set, neither a second accept nor a
 * reject gets through. accept() closes the dialog only after save has returned a key, which tag()
 * then reports.
 */
#include "ui/server/EditDataUser.h"

#include "common/Error.h"
#include "ui/server/Browser.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

TfrmEditData_User::TfrmEditData_User(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmEditData_User"));
    setWindowModality(Qt::WindowModal);
    // CustomizeWindowHint with only the title hint leaves the title bar without a close button, so
    // leaving goes through the buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    save = [](const UserEdit& e) { return SaveUser(e); };

    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const auto field = [&](int row, const QString& label, const char* name, bool masked) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(32);
        if (masked)
            e->setEchoMode(QLineEdit::Password);
        e->installEventFilter(this);
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(e, row, 1);
        return e;
    };
    userId_ = field(0, QStringLiteral("用户ID:"), "_UserID", false);
    name_ = field(1, QStringLiteral("用户名:"), "_UserName", false);
    password_ = field(2, QStringLiteral("密码:"), "_Password", true);
    confirm_ = field(3, QStringLiteral("确认密码:"), "_Password2", true);
    enable_ = new QCheckBox(QStringLiteral("启用"), this);
    enable_->setObjectName(QStringLiteral("_Enable"));
    enable_->setChecked(true);
    grid->addWidget(enable_, 4, 1);
    top->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("_OK"));
    // With autoDefault off, the dialog does not pick this button as the one Return presses.
    ok->setAutoDefault(false);
    ok_ = ok;
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    cancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    auto* status = new QHBoxLayout;
    created_ = new QLabel(this);
    created_->setObjectName(QStringLiteral("_StatusCreated"));
    createdAt_ = new QLabel(this);
    createdAt_->setObjectName(QStringLiteral("_StatusCreatedAt"));
    for (QLabel* l : {created_, createdAt_}) {
        l->setFrameShape(QFrame::StyledPanel);
        status->addWidget(l, 1);
    }
    top->addLayout(status);
    connect(ok, &QPushButton::clicked, this, &TfrmEditData_User::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Must come after the layouts are filled, because sizeHint() is computed from them; the width
    // is at least 340.
    setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
}

bool TfrmEditData_User::eventFilter(QObject* watched, QEvent* event)
{
    // Return moves to the next field
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            // Swallowing the key keeps it from the edit and from the dialog, so Return in a field
            // cannot submit the form.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmEditData_User::editNew(const QString& caption)
{
    setWindowTitle(caption);
    key_ = 0;
    for (QLineEdit* e : {userId_, name_, password_, confirm_}) {
        e->clear();
        e->setEnabled(true);
    }
    enable_->setChecked(true);
    enable_->setEnabled(true);
    created_->clear();
    createdAt_->clear();
}

void TfrmEditData_User::editUser(const ServerUser& u)
{
    setWindowTitle(QStringLiteral("编辑用户") + QStringLiteral(" - ") + u.userName);
    key_ = u.uniqid;
    userId_->setText(u.userId);
    // The ID of an existing user stays fixed. The disabled field also tells showEvent to put the
    // focus on the name instead.
    userId_->setEnabled(false);
    name_->setText(u.userName);
    name_->setEnabled(true);
    // The stored password is not displayed. Both boxes get the same placeholder, so they agree
    // until one of them is edited.
    password_->setText(PasswordPlaceholder);
    confirm_->setText(PasswordPlaceholder);
    // Status 0 means enabled; any other value leaves the box unchecked.
    enable_->setChecked(u.status == 0);
    enable_->setEnabled(true);
    created_->setText(u.createTime);
    createdAt_->setText(u.createTime.isEmpty() ? QString() : QStringLiteral("创建于 ") + u.createTime);
}

void TfrmEditData_User::showEvent(QShowEvent* event)
{
    // This runs on showing, after editNew or editUser has enabled the fields, so the
    // administrator's lock on name and enable state overrides what they set.
    if (IsAdministrator(userId_->text())) {
        name_->setEnabled(false);
        enable_->setChecked(true);
        enable_->setEnabled(false);
    }
    (userId_->isEnabled() ? userId_ : name_)->setFocus();
    QDialog::showEvent(event);
}

QString TfrmEditData_User::userId() const
{
    return userId_->text().trimmed();
}

QString TfrmEditData_User::userName() const
{
    return name_->text().trimmed();
}

bool TfrmEditData_User::enabled() const
{
    return enable_->isChecked();
}

void TfrmEditData_User::accept()
{
    if (saving_)
        return;
    // Copies every value out of the widgets here, so the worker never has to touch them.
    const UserEdit e{key_, userId_->text(), name_->text(), password_->text(), confirm_->text(), enable_->isChecked()};
    const UserProblem p = CheckUser(e);
    if (p.field != UserProblem::None) {
        warn(p);
        return;
    }
    // the ID check and the save run on a worker; the editor waits for the answer
    saving_ = true;
    ok_->setEnabled(false);
    struct Result {
        UserProblem problem;
        qint64 key = 0;
    };
    // Shared by the worker and the completion handler, since this function has returned long
    // before either is finished with it.
    auto result = std::make_shared<Result>();
    RunOffThread(
        this,
        [result, e, save = save] {
            result->problem = CheckUserIdFree(e);
            if (result->problem.field == UserProblem::None)
                result->key = save(e);
        },
        [this, result] {
            saving_ = false;
            ok_->setEnabled(true);
            if (result->problem.field != UserProblem::None) {
                warn(result->problem);
                return;
            }
            // Set before closing, so that whoever reacts to the accepted dialog already reads the
            // confirmed key from tag().
            key_ = result->key;
            QDialog::accept();
        },
        [this](const QString& failure) {
            // not confirmed: the editor stays open, the key unchanged
            saving_ = false;
            ok_->setEnabled(true);
            prompter_.error(failure);
        });
}

void TfrmEditData_User::reject()
{
    if (!saving_)
        QDialog::reject();
}

void TfrmEditData_User::warn(const UserProblem& p)
{
    prompter_.warn(p.text);
    // Indexed by the problem's field, so the order must match the UserProblem enumerators. The
    // first slot is null for None, and both callers rule None out before calling.
    QLineEdit* const fields[] = {nullptr, userId_, name_, password_, confirm_};
    QLineEdit* f = fields[p.field];
    // The ID field is disabled for an existing user and cannot take the focus; in that case the
    // message alone is shown.
    if (f->isEnabled()) {
        f->setFocus();
        if (p.field == UserProblem::Confirm || p.field == UserProblem::UserId)
            f->selectAll();
    }
}

} // namespace tulvex::ui
