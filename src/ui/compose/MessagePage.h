#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Preview.h"

#include <QLabel>
#include <QListWidget>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tulvex {
class ParameterStore;
} // namespace tulvex

namespace tulvex::ui {

class LimitedTextEdit;

// A picture box of a message page: shows the chosen picture and keeps its
// path (a file or, on the news page, a web address) as its own state. The
// tooltip shows the path to the operator; nothing reads it back.
class PictureBox : public QLabel {
    Q_OBJECT
public:
    PictureBox(const char* name, QSize size, QWidget* parent);
    // Shows the picture of a file scaled into the box.
    void setPicture(const QString& path);
    // Keeps a path without a picture to show (a web address).
    void setPathOnly(const QString& path);
    void clearPicture();
    const QString& path() const { return path_; }

private:
    QString path_;
};

// The files of a preview (pictures or attachments of one recipient), with a
// menu to open one, copy its name or open its folder.
class AttachmentList : public QListWidget {
    Q_OBJECT
public:
    AttachmentList(const char* name, const char* menuName, Prompter& prompter, QWidget* parent);
    void addFile(const QString& path);
    QString pathOf(const QListWidgetItem* item) const;
    // Opens the current file with the desktop's handler (documents and pictures only).
    void openCurrent();

private:
    Prompter& prompter_;
};

// One page of the composer: the fields of one message kind. A page loads a
// stored message into its fields, stores its fields into a message, and
// knows which of its fields take keywords and what its preview shows.
class MessagePage : public QWidget {
    Q_OBJECT
public:
    MessagePage(int kind, const char* name, const QString& title, Prompter& prompter, QWidget* parent);
    int kind() const { return kind_; }

    // The fields from a stored message of this page's kind.
    virtual void load(const SmsMessage& message) = 0;
    // The fields into `message` (the columns of this kind).
    virtual void store(SmsMessage& message) const = 0;
    // Fields writable or read-only; choosing and option controls shown or hidden.
    virtual void setEditable(bool editable) = 0;
    // Empty fields for a new message.
    virtual void clearForNew() = 0;
    // The field that takes the focus when a new message of this kind is begun.
    virtual QWidget* firstField() const { return nullptr; }
    // "清空": empties the fields it offers to clear; false when the page offers none.
    virtual bool offersClear() const { return false; }
    virtual void clearContent() {}
    // The keyword bar shows while editing (some pages show it in fewer cases).
    virtual bool showsKeywordBar(bool editing) const { return editing; }
    // The field an {附加消息内容} keyword goes into (`lastEntered`: the text
    // field entered last, anywhere in the composer); nullptr: none.
    virtual QWidget* extraKeywordTarget(QWidget* lastEntered) const;

    // Preview: the texts as written, and the personalised texts shown in their place.
    virtual HeldTexts hold() const = 0;
    virtual void showHeld(const HeldTexts& texts) = 0;
    // The held texts replace the fields' (personalised) ones when the message is stored in preview.
    virtual void storeHeld(const HeldTexts& texts, SmsMessage& message) const = 0;
    virtual void enterPreview() { previewing_ = true; }
    virtual void leavePreview() { previewing_ = false; }
    // What one recipient receives besides the texts (pictures, attachments).
    virtual void showRecipient(const QString& extra) { Q_UNUSED(extra); }

    // Stored options of the page (read once at the first show).
    virtual void readParameters(ParameterStore& store) { Q_UNUSED(store); }

signals:
    // The operator changed the message (never while the page fills itself).
    void modified();
    // A text field took the focus.
    void fieldEntered(QWidget* field);
    // What the keyword bar should show changed (the picture type).
    void keywordBarChanged();

protected:
    // While alive, changes of fields are the page's own, not the operator's.
    class Filling {
    public:
        explicit Filling(MessagePage& page) : page_(page), was_(page.filling_) { page_.filling_ = true; }
        ~Filling() { page_.filling_ = was_; }

    private:
        MessagePage& page_;
        bool was_;
    };
    bool filling() const { return filling_; }
    bool previewing() const { return previewing_; }
    Prompter& prompter() const { return prompter_; }
    void touch();

    // Fields that report changes and the focus.
    LimitedTextEdit* textField(const QString& name, int limit);
    QLineEdit* lineField(const QString& name);
    // Lets the operator choose a picture file into `box` (size and format checked).
    bool choosePicture(PictureBox* box);
    // Runs an operator's action: an error is shown, not thrown on.
    void guarded(const std::function<void()>& action);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int kind_;
    Prompter& prompter_;
    bool filling_ = false;
    bool previewing_ = false;
};

// A page whose message text is one field of at most 800 characters (the text
// message, the file message).
class ContentPage : public MessagePage {
    Q_OBJECT
public:
    void load(const SmsMessage& message) override;
    void store(SmsMessage& message) const override;
    void setEditable(bool editable) override;
    void clearForNew() override;
    bool offersClear() const override { return true; }
    void clearContent() override;
    HeldTexts hold() const override;
    void showHeld(const HeldTexts& texts) override;
    void storeHeld(const HeldTexts& texts, SmsMessage& message) const override;

protected:
    ContentPage(int kind, const char* name, const QString& title, const QString& fieldName, Prompter& prompter,
                QWidget* parent);
    LimitedTextEdit* content_;
};

// Helpers the page builders share.
QLabel* FieldCaption(const QString& text, QWidget* parent);
QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent);

} // namespace tulvex::ui
