#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QToolButton;

namespace tulvex::ui {

class LimitedTextEdit;
class TfrmPictureView;

// The message-content viewer: shows a text and, for a recipient's extra
// content, edits and saves it ("保存并关闭"), with picture and file lines.
class TfrmShowContentSMS : public QDialog {
    Q_OBJECT
public:
    explicit TfrmShowContentSMS(Prompter& prompter, QWidget* parent = nullptr);

    // The recipient row being edited (SendSMS.Uniqid), set by the caller.
    qint64 tag() const { return tag_; }
    void setTag(qint64 id) { tag_ = id; }
    void setText(const QString& text);
    QString text() const;
    // The picture and file buttons (and their spacers) of the extra-content editor.
    void setAttachmentButtonsVisible(bool visible);

    LimitedTextEdit* editor() const { return text_; }

private:
    void saveAndClose();
    void addLines(const QString& filter, const QString& open, const QString& close);
    void previewPicture();

    Prompter& prompter_;
    qint64 tag_ = 0;
    LimitedTextEdit* text_;
    QToolButton* imagePrev_;
    QList<QWidget*> attachmentWidgets_;
    TfrmPictureView* viewer_ = nullptr;
};

} // namespace tulvex::ui
