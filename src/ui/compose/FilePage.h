#pragma once

#include "ui/compose/MessagePage.h"

namespace tulvex::ui {

// The file message: the files a wizard put in each recipient's extra content,
// and a text message sent with them. The preview lists one recipient's files.
class FilePage : public MessagePage {
    Q_OBJECT
public:
    FilePage(Prompter& prompter, QWidget* parent);

    void load(const SmsMessage& message) override;
    void store(SmsMessage& message) const override;
    void setEditable(bool editable) override;
    void clearForNew() override;
    bool offersClear() const override { return true; }
    void clearContent() override;
    HeldTexts hold() const override;
    void showHeld(const HeldTexts& texts) override;
    void storeHeld(const HeldTexts& texts, SmsMessage& message) const override;
    void leavePreview() override;
    void showRecipient(const QString& extra) override;

private:
    AttachmentList* attachments_; // `_Attachments`
    LimitedTextEdit* text_;       // `_AttachmentsText`
};

} // namespace tulvex::ui
