#pragma once

#include "common/Prompter.h"

#include <QPointer>
#include <QToolBar>

#include <functional>

namespace tulvex::ui {

class MessagePage;
class RecipientListsPanel;
class TfrmInsertKeword;

// The keyword bar of the message side (`_RzToolbarSMS`), shown while a message
// is edited: "收信人名称" into the field typed in last, "附加消息内容" where the
// page shown takes it, "自定义关键字" from the custom keywords of the recipient
// selected in the pending list (or the first one), and "清空" on the pages
// that offer it. A keyword goes in whole or not at all.
class KeywordBar : public QToolBar {
    Q_OBJECT
public:
    // `page` gives the page shown.
    KeywordBar(Prompter& prompter, RecipientListsPanel& lists, std::function<MessagePage*()> page, QWidget* parent);

    // The field the operator typed in last.
    void setLastEntered(QWidget* field) { lastEntered_ = field; }
    // Shows or hides the bar for the page shown, editing or not.
    void showFor(bool editing);

    void insertNameKeyword();
    void insertExtraKeyword();
    void insertCustomKeyword();

private:
    void insertKeyword(const QString& keyword, bool nameKeyword);
    QWidget* target(bool nameKeyword) const;
    void clearContent();
    void guarded(const std::function<void()>& work);
    TfrmInsertKeword* dialog();

    Prompter& prompter_;
    RecipientListsPanel& lists_;
    std::function<MessagePage*()> page_;
    QPointer<QWidget> lastEntered_;
    QAction* clear_; // `RzToolButton_Clear`
    TfrmInsertKeword* dialog_ = nullptr;
};

} // namespace tulvex::ui
