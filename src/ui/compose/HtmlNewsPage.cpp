/*
 * Edits a news message made of text fields, a cover picture and a template choice. load() and
 * store() carry all of these between an SmsMessage and the widgets, while hold(), showHeld() and
 * storeHeld() carry the texts alone and leave picture and template as they are. Methods that fill
 * the widgets from code keep a Filling object alive while they do so. setEditable() switches the
 * page between editing and reading, which also decides whether a picture can be chosen.
 */
#include "ui/compose/HtmlNewsPage.h"

#include "compose/Keywords.h"
#include "ui/compose/TextEdits.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace tulvex::ui {

namespace {

// The picture box starts with this title; choose() blanks it once a picture is taken, and the
// remove button and clearForNew() put it back.
const QString kCoverCaption = QStringLiteral("封面图片 推荐尺寸 900象素x500象素");

} // namespace

HtmlNewsPage::HtmlNewsPage(Prompter& prompter, QWidget* parent)
    : MessagePage(KindHtmlNews, "TabSheetMPNews", QStringLiteral("图文消息(HTML)"), prompter, parent)
{
    auto* form = new QGridLayout(this);
    form->setContentsMargins(6, 6, 6, 6);
    form->setColumnStretch(1, 1);
    title_ = lineField(QStringLiteral("_mpTitle"));
    digest_ = lineField(QStringLiteral("_mpDigest"));
    sourceUrl_ = lineField(QStringLiteral("_mpContent_source_url"));
    author_ = lineField(QStringLiteral("_mpAuthor"));
    form->addWidget(FieldCaption(QStringLiteral("标题(64字):"), this), 0, 0);
    form->addWidget(title_, 0, 1, 1, 2);
    form->addWidget(FieldCaption(QStringLiteral("摘要(120字):"), this), 1, 0);
    form->addWidget(digest_, 1, 1, 1, 2);
    form->addWidget(FieldCaption(QStringLiteral("原文链接:"), this), 2, 0);
    form->addWidget(sourceUrl_, 2, 1);
    form->addWidget(new QLabel(QStringLiteral("(选填)"), this), 2, 2);
    form->addWidget(FieldCaption(QStringLiteral("作者(8字):"), this), 3, 0);
    form->addWidget(author_, 3, 1);
    form->addWidget(new QLabel(QStringLiteral("(选填)"), this), 3, 2);

    panelPic_ = new QGroupBox(kCoverCaption, this);
    panelPic_->setObjectName(QStringLiteral("_mppanel_pic"));
    pic_ = new PictureBox("_pic_mp", QSize(180, 100), panelPic_);
    // Lets eventFilter() see double clicks on the picture, a second way to choose() beside the
    // button.
    pic_->installEventFilter(this);
    // Both picture buttons sit in this one widget, so setEditable() can hide them together.
    panelPicOpt_ = new QWidget(panelPic_);
    panelPicOpt_->setObjectName(QStringLiteral("_mpPanel_pic_opt"));
    auto* ol = new QVBoxLayout(panelPicOpt_);
    ol->setContentsMargins(0, 0, 0, 0);
    QPushButton* choose = NamedButton("RzBitBtn5", QStringLiteral("选择图片..."), panelPicOpt_);
    QPushButton* remove = NamedButton("RzBitBtn6", QStringLiteral("删除图片"), panelPicOpt_);
    ol->addWidget(choose);
    ol->addWidget(remove);
    ol->addStretch();
    auto* pl = new QHBoxLayout(panelPic_);
    pl->addWidget(pic_);
    pl->addWidget(panelPicOpt_);
    pl->addStretch();
    form->addWidget(panelPic_, 4, 0, 1, 3);
    // Inside the constructor plain `choose` names the button, so the method needs `this->`.
    connect(choose, &QPushButton::clicked, this, [this] { guarded([this] { this->choose(); }); });
    connect(remove, &QPushButton::clicked, this, [this] {
        panelPic_->setTitle(kCoverCaption);
        pic_->clearPicture();
        touch();
    });

    template_ = new QComboBox(this);
    template_->setObjectName(QStringLiteral("_mpTPL"));
    // Filled before the signal is connected: the first item moves the current index from -1 to 0,
    // which would otherwise call touch().
    template_->addItems(HtmlTemplateCaptions());
    connect(template_, &QComboBox::currentIndexChanged, this, &HtmlNewsPage::touch);
    auto* tplRow = new QHBoxLayout;
    tplRow->addWidget(new QLabel(QStringLiteral("正文(HTML)"), this));
    tplRow->addWidget(template_);
    tplRow->addStretch();
    form->addLayout(tplRow, 5, 0, 1, 3);
    content_ = textField(QStringLiteral("_mpContent"), 8000);
    form->addWidget(content_, 6, 0, 1, 3);
    // The row of the message body takes the spare height; the rows above keep their own.
    form->setRowStretch(6, 1);
}

void HtmlNewsPage::load(const SmsMessage& m)
{
    // Needs a name: an unnamed object would be destroyed at the end of this line, before the
    // setters run.
    Filling filling(*this);
    // The digest is kept in `description` and the source link in `url`. store() uses the same
    // pairs, so change both together.
    title_->setText(m.title);
    sourceUrl_->setText(m.url);
    digest_->setText(m.description);
    content_->setPlainText(m.content);
    author_->setText(m.author);
    // `isdescription` holds the template's index here. Values out of range move to the nearer end:
    // 7 selects 3, and -1 selects 0.
    template_->setCurrentIndex(qBound(0, m.isdescription, 3));
    // A path whose file no longer exists counts as no picture. The box is then cleared, or it
    // would go on showing the picture of the message loaded before.
    if (!m.picurl.isEmpty() && QFileInfo(m.picurl).isFile())
        pic_->setPicture(m.picurl);
    else
        pic_->clearPicture();
}

// Overwrites just the fields this page edits; whatever else `m` contains stays as the caller
// passed it.
void HtmlNewsPage::store(SmsMessage& m) const
{
    m.content = content_->toPlainText();
    m.title = title_->text();
    m.description = digest_->text();
    m.url = sourceUrl_->text();
    m.author = author_->text();
    m.isdescription = template_->currentIndex();
    m.picurl = pic_->path();
}

void HtmlNewsPage::setEditable(bool editable)
{
    // Read-only fields, unlike disabled ones, still let the operator select and copy their text.
    for (QLineEdit* e : {title_, author_, digest_, sourceUrl_})
        e->setReadOnly(!editable);
    content_->setReadOnly(!editable);
    // The list's type is written out because content_ is not a QLineEdit, and no common type can
    // be deduced from mixed pointers.
    if (editable)
        for (QWidget* w : std::initializer_list<QWidget*>{title_, author_, digest_, sourceUrl_, content_})
            w->setStyleSheet(QStringLiteral("background: white;"));
    panelPicOpt_->setVisible(editable);
    template_->setEnabled(editable);
}

void HtmlNewsPage::clearForNew()
{
    Filling filling(*this);
    title_->clear();
    digest_->clear();
    content_->clear();
    author_->clear();
    sourceUrl_->clear();
    pic_->clearPicture();
    panelPic_->setTitle(kCoverCaption);
    template_->setCurrentIndex(0);
}

QWidget* HtmlNewsPage::firstField() const
{
    return title_;
}

// Copies the texts as they stand in the widgets, so they can be shown again or stored after the
// fields have been filled with something else.
HeldTexts HtmlNewsPage::hold() const
{
    HeldTexts h;
    h.content = content_->toPlainText();
    h.title = title_->text();
    h.description = digest_->text();
    h.author = author_->text();
    h.sourceUrl = sourceUrl_->text();
    return h;
}

void HtmlNewsPage::showHeld(const HeldTexts& h)
{
    Filling filling(*this);
    content_->setPlainText(h.content);
    title_->setText(h.title);
    digest_->setText(h.description);
    author_->setText(h.author);
    sourceUrl_->setText(h.sourceUrl);
}

// Reads from `h` and not from the widgets, so the result does not depend on what the fields show
// at the moment. `picurl` and `isdescription` keep the values `m` already has.
void HtmlNewsPage::storeHeld(const HeldTexts& h, SmsMessage& m) const
{
    m.content = h.content;
    m.title = h.title;
    m.description = h.description;
    m.url = h.sourceUrl;
    m.author = h.author;
}

bool HtmlNewsPage::eventFilter(QObject* watched, QEvent* event)
{
    // The buttons are invisible once setEditable(false) has run, so a double click does nothing on
    // a page that is only read. The event is passed on to the base class in either case.
    if (watched == pic_ && event->type() == QEvent::MouseButtonDblClick && panelPicOpt_->isVisible())
        guarded([this] { choose(); });
    return MessagePage::eventFilter(watched, event);
}

void HtmlNewsPage::choose()
{
    // The title goes only when choosePicture() returns true; otherwise it stays as it was.
    if (choosePicture(pic_))
        panelPic_->setTitle(QString());
}

} // namespace tulvex::ui
