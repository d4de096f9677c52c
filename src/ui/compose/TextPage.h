#pragma once

#include "ui/compose/MessagePage.h"

namespace tulvex::ui {

// The text message: one text of at most 800 characters.
class TextPage : public MessagePage {
    Q_OBJECT
public:
    TextPage(Prompter& prompter, QWidget* parent);

    void load(const SmsMessage& message) override;
    void store(SmsMessage& message) const override;
    void setEditable(bool editable) override;
    void clearForNew() override;
    QWidget* firstField() const override;
    bool offersClear() const override { return true; }
    void clearContent() override;
    QWidget* extraKeywordTarget(QWidget* lastEntered) const override;
    HeldTexts hold() const override;
    void showHeld(const HeldTexts& texts) override;
    void storeHeld(const HeldTexts& texts, SmsMessage& message) const override;

private:
    LimitedTextEdit* text_; // `_SMSText`
};

} // namespace tulvex::ui
