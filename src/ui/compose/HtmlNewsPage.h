#pragma once

#include "ui/compose/MessagePage.h"

class QComboBox;
class QGroupBox;

namespace tulvex::ui {

// The HTML news message: title, digest, source link, author, cover picture,
// template and HTML body.
class HtmlNewsPage : public MessagePage {
    Q_OBJECT
public:
    HtmlNewsPage(Prompter& prompter, QWidget* parent);

    void load(const SmsMessage& message) override;
    void store(SmsMessage& message) const override;
    void setEditable(bool editable) override;
    void clearForNew() override;
    QWidget* firstField() const override;
    HeldTexts hold() const override;
    void showHeld(const HeldTexts& texts) override;
    void storeHeld(const HeldTexts& texts, SmsMessage& message) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose();

    QLineEdit* title_;         // `_mpTitle`
    QLineEdit* digest_;        // `_mpDigest`
    QLineEdit* sourceUrl_;     // `_mpContent_source_url`
    QLineEdit* author_;        // `_mpAuthor`
    QGroupBox* panelPic_;      // `_mppanel_pic`
    PictureBox* pic_;          // `_pic_mp`
    QWidget* panelPicOpt_;     // `_mpPanel_pic_opt`
    QComboBox* template_;      // `_mpTPL`
    LimitedTextEdit* content_; // `_mpContent`
};

} // namespace tulvex::ui
