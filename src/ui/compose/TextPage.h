#pragma once

#include "ui/compose/MessagePage.h"

namespace tulvex::ui {

// The text message: one text of at most 800 characters.
class TextPage : public ContentPage {
    Q_OBJECT
public:
    TextPage(Prompter& prompter, QWidget* parent);

    QWidget* firstField() const override;
    // Keywords go into the text wherever the focus was.
    QWidget* extraKeywordTarget(QWidget* lastEntered) const override;
};

} // namespace tulvex::ui
