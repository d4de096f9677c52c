#pragma once

#include "ui/compose/MessagePage.h"

class QComboBox;
class QScrollArea;

namespace tulvex::ui {

// The picture message: a text turned into a picture (style, title, background),
// a chosen picture, or the pictures a wizard put in each recipient's extra
// content; and a text message sent with it. The preview shows the picture one
// recipient receives.
class PicturePage : public MessagePage {
    Q_OBJECT
public:
    PicturePage(Prompter& prompter, QWidget* parent);

    // 0 text to picture, 1 a chosen picture, 2 the wizard's pictures.
    int imageType() const;

    void load(const SmsMessage& message) override;
    void store(SmsMessage& message) const override;
    void setEditable(bool editable) override;
    void clearForNew() override;
    bool showsKeywordBar(bool editing) const override;
    HeldTexts hold() const override;
    void showHeld(const HeldTexts& texts) override;
    void storeHeld(const HeldTexts& texts, SmsMessage& message) const override;
    void enterPreview() override;
    void leavePreview() override;
    void showRecipient(const QString& extra) override;

signals:
    // The operator asked to see the previewed picture in full.
    void pictureOpened(const QPixmap& picture);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void typeChanged();
    void showTypePanels();
    // The fields (true) or the previewed picture (false).
    void showFields(bool show);

    QWidget* panelImageAll_;       // `PanelImage_All`
    QComboBox* imageType_;         // `cmbImageType`
    QWidget* panelText2Image_;     // `PanelImage_Text2Image`
    QComboBox* imageStyle_;        // `cmbImageStyle`
    QLineEdit* title_;             // `_imageTitle`
    QLabel* lblBg_;                // `lblBG`
    PictureBox* background_;       // `ImageBG`
    QWidget* panelImageSelect_;    // `PanelImage_Select`
    QWidget* panelImageSelectPic_; // `PanelImage_SelectPic`
    QScrollArea* scrollBox_;       // `ScrollBox`
    QLabel* imageResult_;          // `imageResult`
    AttachmentList* pictures_;     // `_Pictures`
    LimitedTextEdit* text_;        // `_pictureText`
};

} // namespace tulvex::ui
