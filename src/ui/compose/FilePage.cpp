/*
 * Combines a message text with a list of attachments that serves the preview: showRecipient()
 * fills it with the files found in one recipient's extra content, and leavePreview() empties it
 * again.
 */
#include "ui/compose/FilePage.h"

#include "ui/compose/TextEdits.h"

#include <QVBoxLayout>

namespace tulvex::ui {

FilePage::FilePage(Prompter& prompter, QWidget* parent)
    : ContentPage(KindFile, "TabSheetFile", QStringLiteral("文件消息"), QStringLiteral("_AttachmentsText"), prompter,
                  parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    attachments_ = new AttachmentList("_Attachments", "_PopupMenuAttachment", prompter, this);
    attachments_->setMaximumHeight(120);
    connect(attachments_, &QListWidget::itemDoubleClicked, attachments_, &AttachmentList::openCurrent);
    lay->addWidget(attachments_);
    lay->addWidget(new QLabel(QStringLiteral("文本消息"), this));
    // Stretch 1 gives the spare height to the text, as the list above stops at 120 pixels.
    lay->addWidget(content_, 1);
}

void FilePage::leavePreview()
{
    ContentPage::leavePreview();
    attachments_->clear();
}

void FilePage::showRecipient(const QString& extra)
{
    // Without this the files of the recipient shown before would stay in the list.
    attachments_->clear();
    for (const QString& f : ExtraAttachments(extra, false))
        attachments_->addFile(f);
}

} // namespace tulvex::ui
