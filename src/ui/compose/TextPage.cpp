#include "ui/compose/TextPage.h"

#include "ui/compose/TextEdits.h"

#include <QVBoxLayout>

namespace tulvex::ui {

TextPage::TextPage(Prompter& prompter, QWidget* parent)
    : MessagePage(KindText, "TabSheetText", QStringLiteral("文本消息"), prompter, parent)
{
    text_ = textField(QStringLiteral("_SMSText"), 800);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->addWidget(text_);
}

void TextPage::load(const SmsMessage& message)
{
    Filling filling(*this);
    text_->setPlainText(message.content);
}

void TextPage::store(SmsMessage& message) const
{
    message.content = text_->toPlainText();
}

void TextPage::setEditable(bool editable)
{
    text_->setReadOnly(!editable);
    text_->setStyleSheet(editable ? QStringLiteral("background: white;") : QString());
}

void TextPage::clearForNew()
{
    Filling filling(*this);
    text_->clear();
}

QWidget* TextPage::firstField() const
{
    return text_;
}

void TextPage::clearContent()
{
    text_->clear();
}

QWidget* TextPage::extraKeywordTarget(QWidget*) const
{
    return text_;
}

HeldTexts TextPage::hold() const
{
    HeldTexts h;
    h.content = text_->toPlainText();
    return h;
}

void TextPage::showHeld(const HeldTexts& texts)
{
    Filling filling(*this);
    text_->setPlainText(texts.content);
}

void TextPage::storeHeld(const HeldTexts& texts, SmsMessage& message) const
{
    message.content = texts.content;
}

} // namespace tulvex::ui
