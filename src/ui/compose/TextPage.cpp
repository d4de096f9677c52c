/*
 * Shows the inherited content editor as the page's single widget, and hands out that same editor
 * both as first field and as keyword target.
 */
#include "ui/compose/TextPage.h"

#include "ui/compose/TextEdits.h"

#include <QVBoxLayout>

namespace tulvex::ui {

TextPage::TextPage(Prompter& prompter, QWidget* parent)
    : ContentPage(KindText, "TabSheetText", QStringLiteral("文本消息"), QStringLiteral("_SMSText"), prompter, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->addWidget(content_);
}

QWidget* TextPage::firstField() const
{
    return content_;
}

QWidget* TextPage::extraKeywordTarget(QWidget*) const
{
    return content_;
}

} // namespace tulvex::ui
