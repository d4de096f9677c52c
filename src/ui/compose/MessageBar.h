#pragma once

#include "compose/Messages.h"

#include <QToolBar>

#include <functional>

class QMenu;
class QToolButton;

namespace tulvex::ui {

// The message tool bar of the composer (`_ToolBar`): "撰写新消息" with its menu
// of message kinds (`_PopupMenuNews`), "打开消息" with the scheme's messages
// (`_PopupMenuOpen_SMS`), "编辑消息" (while editing "保存消息内容"), "删除消息",
// and "返回" while editing. It only shows; the form acts on its signals.
class MessageBar : public QToolBar {
    Q_OBJECT
public:
    explicit MessageBar(QWidget* parent);

    // Editing: new, open and delete give way to "返回".
    void setEditing(bool editing);
    // The kinds other than text (not on the personal channel).
    void setCorpKindsVisible(bool visible);
    // The scheme's messages in the "打开消息" menu, `current` checked.
    void showMessages(const QList<MessageEntry>& entries, qint64 current);
    QMenu* openMenu() const { return popupOpen_; }

signals:
    void newRequested(int kind);
    void openRequested(qint64 id);
    void editRequested();
    void deleteRequested();
    void cancelRequested();

private:
    QToolButton* newSms_;    // `_NewSMS`
    QToolButton* openSms_;   // `_OpenSMS`
    QToolButton* editSms_;   // `_EditSMS`
    QToolButton* deleteSms_; // `_DeleteSMS`
    QAction* spacer2_;       // `RzSpacer2`
    QAction* cancel_;        // `_Cancel`
    QMenu* popupNews_;       // `_PopupMenuNews`
    QMenu* popupOpen_;       // `_PopupMenuOpen_SMS`
};

// Fills `menu` with the messages of a scheme (their icons and captions,
// `current` checked); choosing one calls `open` with its id.
void FillMessageMenu(QMenu* menu, const QList<MessageEntry>& entries, qint64 current,
                     const std::function<void(qint64)>& open);
// Checks the entry of message `id` in a menu FillMessageMenu filled.
void CheckMessageInMenu(QMenu* menu, qint64 id);

} // namespace tulvex::ui
