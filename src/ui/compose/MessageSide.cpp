/*
 * Stacks a tool bar, title strip and keyword bar over five message pages and passes loading and
 * storing to the page in view. The page index doubles as the message kind, so selecting, loading
 * and storing all depend on it. Preview runs as setPreview(true), then showForRecipient() per
 * recipient, then setPreview(false). held_ carries the written texts across, and the kind must
 * stay the same meanwhile because both ends act on the current page.
 */
#include "ui/compose/MessageSide.h"

#include "compose/SmsConfig.h"
#include "ui/compose/FilePage.h"
#include "ui/compose/HtmlNewsPage.h"
#include "ui/compose/KeywordBar.h"
#include "ui/compose/MessageBar.h"
#include "ui/compose/MessageTitle.h"
#include "ui/compose/NewsPage.h"
#include "ui/compose/PicturePage.h"
#include "ui/compose/TextPage.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

MessageSide::MessageSide(Prompter& prompter, RecipientListsPanel& lists, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("_PanelRight"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    bar_ = new MessageBar(this);
    lay->addWidget(bar_);
    title_ = new MessageTitle(this);
    lay->addWidget(title_);
    keywords_ = new KeywordBar(
        prompter, lists, [this] { return currentPage(); }, this);
    lay->addWidget(keywords_);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("_PageControl"));
    textPage_ = new TextPage(prompter, pages_);
    picturePage_ = new PicturePage(prompter, pages_);
    // The order sets the kind numbers: 0 text, 1 news, 2 HTML news, 3 picture, 4 file.
    // currentPage() looks up this list by the stack's index, so list and stack must be filled in
    // the same order.
    pageList_ = {textPage_, new NewsPage(prompter, pages_), new HtmlNewsPage(prompter, pages_), picturePage_,
                 new FilePage(prompter, pages_)};
    for (MessagePage* page : pageList_) {
        pages_->addWidget(page);
        connect(page, &MessagePage::modified, this, [] { SmsConfig().IsContentModified = true; });
        connect(page, &MessagePage::fieldEntered, keywords_, &KeywordBar::setLastEntered);
        // The picture page emits this while a message is merely being loaded too; without the test
        // a read-only message would ask for the keyword bar.
        connect(page, &MessagePage::keywordBarChanged, this, [this] {
            if (editing_)
                keywords_->showFor(true);
        });
    }
    connect(picturePage_, &PicturePage::pictureOpened, this, &MessageSide::pictureOpened);
    lay->addWidget(pages_, 1);

    // Design-time state: showing a text message, fields read-only.
    setEditing(false);
    selectKind(0);
    showKindCaption(0);
}

MessagePage* MessageSide::currentPage() const
{
    return pageList_.at(pages_->currentIndex());
}

int MessageSide::activeKind() const
{
    return pages_->currentIndex();
}

int MessageSide::pictureType() const
{
    return picturePage_->imageType();
}

void MessageSide::selectKind(int kind)
{
    pages_->setCurrentIndex(qBound(0, kind, 4));
}

void MessageSide::showKindCaption(int kind)
{
    title_->showKind(kind);
}

void MessageSide::showMessage(const std::optional<SmsMessage>& message)
{
    if (!message) {
        textPage_->load(SmsMessage());
        selectKind(0);
        showKindCaption(0);
        return;
    }
    // Select first, because currentPage() follows the stack's index. An out-of-range kind such as
    // 7 lands on page 4.
    selectKind(message->kind);
    currentPage()->load(*message);
    showKindCaption(message->kind);
}

void MessageSide::clearText()
{
    textPage_->load(SmsMessage());
}

void MessageSide::setEditing(bool editing)
{
    editing_ = editing;
    bar_->setEditing(editing);
    keywords_->showFor(editing);
    for (MessagePage* page : pageList_)
        page->setEditable(editing);
}

void MessageSide::store(SmsMessage& message) const
{
    message.kind = activeKind();
    currentPage()->store(message);
    // The fields hold one recipient's version here, so the held texts overwrite those just stored.
    if (previewing_)
        currentPage()->storeHeld(held_, message);
}

void MessageSide::readParameters(ParameterStore& store)
{
    for (MessagePage* page : pageList_)
        page->readParameters(store);
}

void MessageSide::setPreview(bool on)
{
    const int kind = activeKind();
    previewing_ = on;
    if (on) {
        bar_->hide();
        held_ = currentPage()->hold();
        currentPage()->enterPreview();
    } else {
        bar_->show();
        currentPage()->showHeld(held_);
        currentPage()->leavePreview();
    }
    title_->showPreview(on, kind);
}

void MessageSide::showForRecipient(const QString& name, const QString& extra)
{
    // Starts from held_ each time, so one recipient's values do not carry over to the next. The
    // fields must be filled before showRecipient(), since the picture page draws from its title
    // field.
    currentPage()->showHeld(PersonaliseHeld(held_, name, extra));
    currentPage()->showRecipient(extra);
}

} // namespace tulvex::ui
