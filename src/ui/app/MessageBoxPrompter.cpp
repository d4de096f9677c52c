/*
 * Turns a prompt into a message box and the clicked button into an answer. The prompt's kind
 * decides the icon, the buttons and the default button, and an empty caption is filled in
 * according to the fatal flag. The box counts as open in PromptGuard while it runs, so work handed
 * to the guard waits until show() has returned.
 */
#include "ui/app/MessageBoxPrompter.h"

#include "common/DailyLog.h"
#include "ui/app/PromptGuard.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace tulvex::ui {

PromptAnswer MessageBoxPrompter::show(const Prompt& prompt)
{
    // what went wrong in front of the operator is kept in the day's log
    if (prompt.kind == PromptKind::Error)
        log::Error(prompt.text);
    else if (prompt.kind == PromptKind::Warning)
        log::Warning(prompt.text);
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton def = QMessageBox::Ok;
    switch (prompt.kind) {
    case PromptKind::Information:
        break;
    case PromptKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case PromptKind::Error:
        icon = QMessageBox::Critical;
        break;
    case PromptKind::Question:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        def = QMessageBox::Yes;
        break;
    case PromptKind::InformationQuestion:
        buttons = QMessageBox::Yes | QMessageBox::No;
        def = QMessageBox::Yes;
        break;
    // The only kind that defaults to No: a plain Enter declines.
    case PromptKind::WarningQuestion:
        icon = QMessageBox::Warning;
        buttons = QMessageBox::Yes | QMessageBox::No;
        def = QMessageBox::No;
        break;
    case PromptKind::WarningYesNoCancel:
        icon = QMessageBox::Warning;
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        def = QMessageBox::Yes;
        break;
    }
    QString caption = prompt.caption;
    if (caption.isEmpty())
        caption = prompt.fatal ? ErrorCaption() : CommonCaption();
    // parent_ becomes null by itself when its window is destroyed; the box then opens without a
    // parent.
    QMessageBox box(icon, caption, prompt.text, buttons, parent_);
    box.setObjectName(QStringLiteral("PromptBox"));
    box.setDefaultButton(def);
    // button() gives null for a standard button this box does not have, hence the check before
    // each caption.
    if (auto* b = box.button(QMessageBox::Yes))
        b->setText(QStringLiteral("是(&Y)"));
    if (auto* b = box.button(QMessageBox::No))
        b->setText(QStringLiteral("否(&N)"));
    if (auto* b = box.button(QMessageBox::Cancel))
        b->setText(QStringLiteral("取消"));
    if (auto* b = box.button(QMessageBox::Ok))
        b->setText(QStringLiteral("确定"));
    // Must be a named object: it lives until the function returns and so spans the whole of
    // exec().
    const PromptGuard::Open open;
    switch (box.exec()) {
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    case QMessageBox::Cancel:
        return PromptAnswer::Cancel;
    default:
        // A box with Ok alone answers Ok however it was closed; for the others an unlisted result
        // counts as Cancel, never as consent.
        return buttons == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    }
}

} // namespace tulvex::ui
