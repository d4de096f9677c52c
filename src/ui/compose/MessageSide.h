#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Preview.h"

#include <QWidget>

class QPixmap;
class QStackedWidget;

namespace tulvex {
class ParameterStore;
} // namespace tulvex

namespace tulvex::ui {

class KeywordBar;
class MessageBar;
class MessagePage;
class MessageTitle;
class PicturePage;
class RecipientListsPanel;
class TextPage;

// The message side of the composer (`_PanelRight`): the message tool bar, the
// title strip, the keyword bar and the five message pages (`_PageControl`),
// one per message kind. It shows a message, makes its fields editable, and
// holds the texts as written while preview mode shows them personalised.
// The form acts on the tool bar's signals.
class MessageSide : public QWidget {
    Q_OBJECT
public:
    MessageSide(Prompter& prompter, RecipientListsPanel& lists, QWidget* parent);

    MessageBar* bar() const { return bar_; }
    KeywordBar* keywords() const { return keywords_; }

    // The page of the kind shown, and that kind.
    MessagePage* currentPage() const;
    int activeKind() const;
    // The picture page's picture type.
    int pictureType() const;
    void selectKind(int kind);
    void showKindCaption(int kind);
    // A stored message in its page with its caption; nothing: an empty text message.
    void showMessage(const std::optional<SmsMessage>& message);
    // The text page emptied (the message shown stays).
    void clearText();
    // Editing: the bar's editing look, the keyword bar, editable fields.
    void setEditing(bool editing);
    bool editing() const { return editing_; }
    // The kind and texts of the message shown into `message` (in preview mode
    // the texts as written, not the personalised ones).
    void store(SmsMessage& message) const;
    // Stored options of the pages.
    void readParameters(ParameterStore& store);

    // Preview mode: the texts as written are held while the fields show
    // them personalised for one recipient at a time.
    void setPreview(bool on);
    bool previewOn() const { return previewing_; }
    const HeldTexts& held() const { return held_; }
    void showForRecipient(const QString& name, const QString& extra);

signals:
    // The picture of the picture page opened to be looked at.
    void pictureOpened(const QPixmap& picture);

private:
    MessageBar* bar_;              // `_ToolBar`
    MessageTitle* title_;          // `PanelSMS_T`
    KeywordBar* keywords_;         // `_RzToolbarSMS`
    QStackedWidget* pages_;        // `_PageControl`
    QList<MessagePage*> pageList_; // by message kind
    TextPage* textPage_;
    PicturePage* picturePage_;
    bool editing_ = false;
    bool previewing_ = false;
    HeldTexts held_;
};

} // namespace tulvex::ui
