/*
 * Provides the composer page for news messages, which MessageSide drives through the MessagePage
 * interface: load() and store() for the message, hold(), showHeld() and storeHeld() for the texts
 * in preview, setEditable() for access to the fields.
 */
#pragma once

#include "ui/compose/MessagePage.h"

class QCheckBox;
class QGroupBox;
class QMenu;
class QSpinBox;
class QToolButton;

namespace tulvex::ui {

// The news message: title, picture (a file or a web address), link, optional
// description, body.
class NewsPage : public MessagePage {
    Q_OBJECT
public:
    NewsPage(Prompter& prompter, QWidget* parent);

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
    void readParameters(ParameterStore& store) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose();
    void pictureUrl();
    void linkTemplate(int which);

    QLineEdit* title_;             // `_title`
    QGroupBox* panelPic_;          // `panel_pic`
    // Stands for a file path or a web address; load() tells them apart with IsWebPicture().
    PictureBox* pic_;              // `_pic`
    // Holds the picture buttons; its visibility also decides whether a double click on pic_ may
    // choose a picture.
    QWidget* panelPicOpt_;         // `panel_pic_opt`
    QToolButton* btnUrl_;          // `_btnurl`
    QMenu* popupUrl_;              // `PopupMenuUrl`
    QLineEdit* url_;               // `_url`
    // Range 200 to 9999; user changes are written to the local parameter store at once.
    QSpinBox* urlMaxLen_;          // `_urlMaxLen`
    QCheckBox* chkDescription_;    // `chkdescription`
    QWidget* panelDescription_;    // `panel_description`
    LimitedTextEdit* description_; // `_description`
    LimitedTextEdit* body_;        // `_body`
};

} // namespace tulvex::ui
