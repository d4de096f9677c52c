/*
 * Inserts placeholder keywords into the message fields and empties the message on request. Toolbar
 * clicks run through guarded, which hands the work to RunShowingError. An insertion first settles
 * a target field: the name and extra keywords then go in at once through insertKeyword, while a
 * custom keyword waits for the dialog's finished signal. The page callback is asked again at each
 * use, so the bar follows a change of page, and it has to return a page because the result is
 * dereferenced.
 */
#include "ui/compose/KeywordBar.h"

#include "compose/Keywords.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/InsertKeyword.h"
#include "ui/compose/MessagePage.h"
#include "ui/compose/RecipientListsPanel.h"
#include "ui/compose/TextEdits.h"

#include <QLineEdit>
#include <QStyle>
#include <QTableView>

namespace tulvex::ui {

namespace {

// A keyword goes in whole or not at all: half of one at the limit would be sent as text.
void insertInto(QWidget* target, const QString& keyword)
{
    // QLineEdit::insert replaces the selection and cuts off what exceeds maxLength, so the length
    // is worked out first. With a limit of 800, 795 characters present and 3 of them selected, a
    // keyword of 8 fits (795 - 3 + 8 = 800), while one of 9 is left out.
    if (auto* e = qobject_cast<LimitedTextEdit*>(target))
        e->insertAtCaret(keyword);
    else if (auto* l = qobject_cast<QLineEdit*>(target);
             l && l->text().size() - l->selectedText().size() + keyword.size() <= l->maxLength())
        l->insert(keyword);
    target->setFocus();
}

} // namespace

KeywordBar::KeywordBar(Prompter& prompter, RecipientListsPanel& lists, std::function<MessagePage*()> page,
                       QWidget* parent)
    : QToolBar(parent),
      prompter_(prompter),
      lists_(lists),
      page_(std::move(page))
{
    setObjectName(QStringLiteral("_RzToolbarSMS"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto add = [this](const char* name, const QString& text, const QString& hint, void (KeywordBar::*slot)()) {
        QAction* a = addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        connect(a, &QAction::triggered, this, [this, slot] { guarded([&] { (this->*slot)(); }); });
        return a;
    };
    add("RzToolButton10", QStringLiteral("收信人名称"), QStringLiteral("插入{收信人名称}"),
        &KeywordBar::insertNameKeyword);
    add("RzToolButton9", QStringLiteral("附加消息内容"), QStringLiteral("插入{附加消息内容}"),
        &KeywordBar::insertExtraKeyword);
    add("_CustomKeyword", QStringLiteral("自定义关键字"), QStringLiteral("插入自定义关键字"),
        &KeywordBar::insertCustomKeyword);
    addSeparator();
    clear_ =
        add("RzToolButton_Clear", QStringLiteral("清空"), QStringLiteral("清空消息内容"), &KeywordBar::clearContent);
    clear_->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    // Keyword buttons keep the focus where the operator typed.
    for (QAction* a : actions())
        if (QWidget* w = widgetForAction(a))
            w->setFocusPolicy(Qt::NoFocus);
}

void KeywordBar::showFor(bool editing)
{
    setVisible(page_()->showsKeywordBar(editing));
    clear_->setVisible(page_()->offersClear());
}

void KeywordBar::guarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work);
}

// The name keyword follows the last entered field wherever it is; for other keywords the page
// decides and may refuse with nullptr. lastEntered_ is a QPointer, so a destroyed field also reads
// as nullptr.
QWidget* KeywordBar::target(bool nameKeyword) const
{
    QWidget* last = lastEntered_.data();
    return nameKeyword ? last : page_()->extraKeywordTarget(last);
}

void KeywordBar::insertKeyword(const QString& keyword, bool nameKeyword)
{
    QWidget* into = target(nameKeyword);
    if (!into)
        return;
    insertInto(into, keyword);
    SmsConfig().IsContentModified = true;
}

void KeywordBar::insertNameKeyword()
{
    insertKeyword(KeywordName, true);
}

void KeywordBar::insertExtraKeyword()
{
    insertKeyword(KeywordExtra, false);
}

void KeywordBar::insertCustomKeyword()
{
    // The first selected pending row wins, else row 0. With an empty list row stays -1 and extra
    // stays empty, so the {/} test below covers that case with the same warning.
    int row = -1;
    RecipientListModel* pending = lists_.pendingModel();
    const QList<int> sel = lists_.selectedRows(lists_.pendingView());
    if (!sel.isEmpty())
        row = sel.first();
    else if (pending->rowCount() > 0)
        row = 0;
    const QString extra = row < 0 ? QString() : ExtraOf(LocalDb(), pending->at(row).id, true);
    if (!extra.contains(QStringLiteral("{/}"))) {
        prompter_.warn(QStringLiteral("插入自定义关键字,请先选中<待发列表>中有关键字内容的项\r\n\r\n(说明:"
                                      "带有自定义关键字是由Excel-自定义样式向导 产生)"));
        return;
    }
    const QStringList keywords = CustomKeywords(extra);
    if (keywords.isEmpty()) {
        prompter_.warn(QStringLiteral("未找到可插入的自定义关键字"));
        return;
    }
    // The target is fixed now: the dialog takes the focus while it is open.
    QPointer<QWidget> into = target(false);
    TfrmInsertKeword* d = dialog();
    d->setKeywords(keywords);
    // open() returns at once, so the insertion happens in this handler. The dialog is reused:
    // without the single-shot connection, handlers of earlier openings would remain and one
    // confirmation would insert several times. The QPointer turns null if the field is destroyed
    // meanwhile.
    connect(
        d, &QDialog::finished, this,
        [d, into](int result) {
            if (result != QDialog::Accepted || !into)
                return;
            insertInto(into, d->chosen());
            SmsConfig().IsContentModified = true;
        },
        Qt::SingleShotConnection);
    d->open();
}

void KeywordBar::clearContent()
{
    if (!prompter_.ask(QStringLiteral("是否清空消息内容?")))
        return;
    page_()->clearContent();
    SmsConfig().IsContentModified = true;
}

// Created on first use and owned by the bar through its parent; later calls return the same
// dialog, so callers must set its keywords again.
TfrmInsertKeword* KeywordBar::dialog()
{
    if (!dialog_)
        dialog_ = new TfrmInsertKeword(prompter_, this);
    return dialog_;
}

} // namespace tulvex::ui
