#include "ui/compose/FilePage.h"

#include "ui/compose/TextEdits.h"

#include <QVBoxLayout>

namespace tulvex::ui {

FilePage::FilePage(Prompter& prompter, QWidget* parent)
    : MessagePage(KindFile, "TabSheetFile", QStringLiteral("文件消息"), prompter, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    attachments_ = new AttachmentList("_Attachments", "_PopupMenuAttachment", prompter, this);
    attachments_->setMaximumHeight(120);
    connect(attachments_, &QListWidget::itemDoubleClicked, attachments_, &AttachmentList::openCurrent);
    lay->addWidget(attachments_);
    lay->addWidget(new QLabel(QStringLiteral("文本消息"), this));
    text_ = textField(QStringLiteral("_AttachmentsText"), 800);
    lay->addWidget(text_, 1);
}

void FilePage::load(const SmsMessage& message)
{
    Filling filling(*this);
    text_->setPlainText(message.content);
}

void FilePage::store(SmsMessage& message) const
{
    message.content = text_->toPlainText();
}

void FilePage::setEditable(bool editable)
{
    text_->setReadOnly(!editable);
    text_->setStyleSheet(editable ? QStringLiteral("background: white;") : QString());
}

void FilePage::clearForNew()
{
    Filling filling(*this);
    text_->clear();
}

void FilePage::clearContent()
{
    text_->clear();
}

HeldTexts FilePage::hold() const
{
    HeldTexts h;
    h.content = text_->toPlainText();
    return h;
}

void FilePage::showHeld(const HeldTexts& h)
{
    Filling filling(*this);
    text_->setPlainText(h.content);
}

void FilePage::storeHeld(const HeldTexts& h, SmsMessage& m) const
{
    m.content = h.content;
}

void FilePage::leavePreview()
{
    MessagePage::leavePreview();
    attachments_->clear();
}

void FilePage::showRecipient(const QString& extra)
{
    attachments_->clear();
    for (const QString& f : ExtraAttachments(extra, false))
        attachments_->addFile(f);
}

} // namespace tulvex::ui
