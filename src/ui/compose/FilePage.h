#pragma once

#include "ui/compose/MessagePage.h"

namespace tulvex::ui {

// The file message: the files a wizard put in each recipient's extra content,
// and a text message sent with them. The preview lists one recipient's files.
class FilePage : public ContentPage {
    Q_OBJECT
public:
    FilePage(Prompter& prompter, QWidget* parent);

    void leavePreview() override;
    void showRecipient(const QString& extra) override;

private:
    AttachmentList* attachments_; // `_Attachments`
};

} // namespace tulvex::ui
