/*
 * Builds the password edits and the button row and leaves placing them to the caller.
 */
#include "ui/app/PasswordParts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace tulvex::ui {

QLineEdit* PasswordEdit(QWidget* parent, const QString& name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(254);
    e->setMinimumWidth(220);
    return e;
}

QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel)
{
    for (QPushButton* b : {ok, cancel}) {
        // Qt switches autoDefault on for push buttons in a dialog, so it has to be switched off
        // explicitly.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Has no parent until the caller adds it to a layout.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace tulvex::ui
