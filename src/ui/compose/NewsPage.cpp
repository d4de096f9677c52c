/*
 * Edits a news message: load() fills the widgets from an SmsMessage and store() reads them back,
 * with one picture box standing for either a file path or a web address. hold(), showHeld() and
 * storeHeld() carry the four texts through preview mode and leave the picture and the check box
 * alone. load(), showHeld(), clearForNew() and readParameters() work under a Filling object, which
 * the link limit's handler tests through filling() to tell them from user input. setEditable()
 * hides the picture buttons, and that also switches off choosing by double click.
 */
#include "ui/compose/NewsPage.h"

#include "common/AppContext.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/ParameterFields.h"
#include "ui/compose/TextEdits.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace tulvex::ui {

namespace {

// Shown at first and after loading a message without a web picture; the second caption follows
// clearing for a new message or deleting the picture.
const QString kPicCaption = QStringLiteral("图片链接(大图 640*320,小图 80*80)");
const QString kPicCaptionNew = QStringLiteral("图片链接(推荐大图 640*320,小图 80*80)");

} // namespace

NewsPage::NewsPage(Prompter& prompter, QWidget* parent)
    : MessagePage(KindNews, "TabSheetNews", QStringLiteral("图文消息"), prompter, parent)
{
    auto* form = new QGridLayout(this);
    form->setContentsMargins(6, 6, 6, 6);
    form->setColumnStretch(1, 1);
    title_ = lineField(QStringLiteral("_title"));
    form->addWidget(FieldCaption(QStringLiteral("标题(64字):"), this), 0, 0);
    form->addWidget(title_, 0, 1);

    panelPic_ = new QGroupBox(kPicCaption, this);
    panelPic_->setObjectName(QStringLiteral("panel_pic"));
    pic_ = new PictureBox("_pic", QSize(160, 80), panelPic_);
    pic_->installEventFilter(this);
    panelPicOpt_ = new QWidget(panelPic_);
    panelPicOpt_->setObjectName(QStringLiteral("panel_pic_opt"));
    auto* ol = new QVBoxLayout(panelPicOpt_);
    ol->setContentsMargins(0, 0, 0, 0);
    QPushButton* choose = NamedButton("RzBitBtn2", QStringLiteral("选择图片..."), panelPicOpt_);
    QPushButton* remove = NamedButton("RzBitBtn1", QStringLiteral("删除图片"), panelPicOpt_);
    QPushButton* byUrl = NamedButton("RzBitBtn7", QStringLiteral("指定图片URL"), panelPicOpt_);
    ol->addWidget(choose);
    ol->addWidget(remove);
    ol->addWidget(byUrl);
    ol->addStretch();
    auto* pl = new QHBoxLayout(panelPic_);
    pl->addWidget(pic_);
    pl->addWidget(panelPicOpt_);
    pl->addStretch();
    form->addWidget(panelPic_, 1, 0, 1, 2);
    // The local button named choose hides the member function, hence this->choose().
    connect(choose, &QPushButton::clicked, this, [this] { guarded([this] { this->choose(); }); });
    // The caption may be empty or show a web address at this point, so it is reset along with the
    // picture.
    connect(remove, &QPushButton::clicked, this, [this] {
        panelPic_->setTitle(kPicCaptionNew);
        pic_->clearPicture();
        touch();
    });
    connect(byUrl, &QPushButton::clicked, this, [this] { guarded([this] { pictureUrl(); }); });

    btnUrl_ = new QToolButton(this);
    btnUrl_->setObjectName(QStringLiteral("_btnurl"));
    btnUrl_->setText(QStringLiteral("链接地址:"));
    popupUrl_ = new QMenu(this);
    popupUrl_->setObjectName(QStringLiteral("PopupMenuUrl"));
    // The position in this table is the number linkTemplate() switches on: 0 to 2 fill in a link,
    // 3 takes its default branch.
    const struct {
        const char* name;
        const char* caption;
    } links[] = {{"N6", "使用官方链接样式(服务器不存储数据,字数受限)"},
                 {"N24", "使用官网链接(数据存储服务器)"},
                 {"N20", "使用自建服务器链接样式"},
                 {"N17", "更多链接样式.."}};
    for (int i = 0; i < 4; ++i) {
        QAction* a = popupUrl_->addAction(QString::fromUtf8(links[i].caption));
        a->setObjectName(QLatin1String(links[i].name));
        connect(a, &QAction::triggered, this, [this, i] { guarded([&] { linkTemplate(i); }); });
    }
    url_ = lineField(QStringLiteral("_url"));
    urlMaxLen_ = new QSpinBox(this);
    urlMaxLen_->setObjectName(QStringLiteral("_urlMaxLen"));
    urlMaxLen_->setRange(200, 9999);
    urlMaxLen_->setValue(500);
    urlMaxLen_->setToolTip(QStringLiteral("可根据不同链接地址服务器要求进行调整"));
    // Connected after setRange() and setValue(), so building the page does not write 500 over the
    // stored limit. Filling is skipped because readParameters() would otherwise write back what it
    // has just read.
    connect(urlMaxLen_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!filling())
            guarded([&] {
                LocalParameterStore local;
                WriteParaInt(local, ParaNo::UrlMaxLen, v);
            });
    });
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(url_, 1);
    urlRow->addWidget(urlMaxLen_);
    form->addWidget(btnUrl_, 2, 0, Qt::AlignRight);
    form->addLayout(urlRow, 2, 1);

    chkDescription_ = new QCheckBox(QStringLiteral("指定摘要"), this);
    chkDescription_->setObjectName(QStringLiteral("chkdescription"));
    // clicked fires for user action, not for setChecked(), so load() and clearForNew() do not move
    // the focus and have to set the panel's visibility themselves.
    connect(chkDescription_, &QCheckBox::clicked, this, [this] {
        touch();
        panelDescription_->setVisible(chkDescription_->isChecked());
        if (chkDescription_->isChecked())
            description_->setFocus();
    });
    form->addWidget(chkDescription_, 3, 1);
    panelDescription_ = new QWidget(this);
    panelDescription_->setObjectName(QStringLiteral("panel_description"));
    description_ = textField(QStringLiteral("_description"), 800);
    // Moved into the panel so that hiding the panel hides the field with its label.
    description_->setParent(panelDescription_);
    description_->setMaximumHeight(70);
    auto* dl = new QHBoxLayout(panelDescription_);
    dl->setContentsMargins(0, 0, 0, 0);
    auto* dlab = FieldCaption(QStringLiteral("摘要(512字):"), panelDescription_);
    dlab->setAlignment(Qt::AlignRight | Qt::AlignTop);
    dl->addWidget(dlab);
    dl->addWidget(description_, 1);
    panelDescription_->hide();
    form->addWidget(panelDescription_, 4, 0, 1, 2);
    body_ = textField(QStringLiteral("_body"), 800);
    auto* blab = FieldCaption(QStringLiteral("正文(512字):"), this);
    blab->setAlignment(Qt::AlignRight | Qt::AlignTop);
    form->addWidget(blab, 5, 0);
    form->addWidget(body_, 5, 1);
    form->setRowStretch(5, 1);
}

void NewsPage::load(const SmsMessage& m)
{
    Filling filling(*this);
    title_->setText(m.title);
    url_->setText(m.url);
    description_->setPlainText(m.description);
    body_->setPlainText(m.content);
    // Any non-zero flag ticks the box, and store() writes 1: a loaded 2 comes back as 1.
    chkDescription_->setChecked(m.isdescription != 0);
    panelDescription_->setVisible(m.isdescription != 0);
    // A path to an existing file is shown; an empty path or a missing file empties the box. A web
    // address gets no file check and appears in the group's caption.
    if (!IsWebPicture(m.picurl)) {
        panelPic_->setTitle(kPicCaption);
        if (!m.picurl.isEmpty() && QFileInfo(m.picurl).isFile())
            pic_->setPicture(m.picurl);
        else
            pic_->clearPicture();
    } else {
        pic_->setPathOnly(m.picurl);
        panelPic_->setTitle(QStringLiteral("[图片URL]:") + m.picurl);
    }
}

void NewsPage::store(SmsMessage& m) const
{
    m.content = body_->toPlainText();
    m.title = title_->text();
    // The text is stored even with the box unticked, so isdescription alone records that choice.
    m.description = description_->toPlainText();
    m.isdescription = chkDescription_->isChecked() ? 1 : 0;
    m.url = url_->text();
    m.picurl = pic_->path();
}

void NewsPage::setEditable(bool editable)
{
    for (QLineEdit* e : {title_, url_})
        e->setReadOnly(!editable);
    for (LimitedTextEdit* e : {body_, description_})
        e->setReadOnly(!editable);
    if (editable)
        for (QWidget* w : std::initializer_list<QWidget*>{title_, url_, body_, description_})
            w->setStyleSheet(QStringLiteral("background: white;"));
    // eventFilter() reads this panel's visibility as the sign that the picture may be changed. The
    // description panel is left as it is, so a read-only message still shows its description.
    panelPicOpt_->setVisible(editable);
    chkDescription_->setVisible(editable);
    btnUrl_->setMenu(editable ? popupUrl_ : nullptr);
    btnUrl_->setPopupMode(editable ? QToolButton::InstantPopup : QToolButton::DelayedPopup);
    urlMaxLen_->setEnabled(editable);
}

void NewsPage::clearForNew()
{
    Filling filling(*this);
    title_->clear();
    pic_->clearPicture();
    url_->clear();
    description_->clear();
    chkDescription_->setChecked(false);
    panelDescription_->hide();
    body_->clear();
    // Under the Filling object this resets only the display; the stored limit is not overwritten.
    urlMaxLen_->setValue(500);
    panelPic_->setTitle(kPicCaptionNew);
}

QWidget* NewsPage::firstField() const
{
    return title_;
}

// Empties the fields without a Filling object, and leaves the check box and the link limit as the
// user set them.
void NewsPage::clearContent()
{
    title_->clear();
    pic_->clearPicture();
    url_->clear();
    description_->clear();
    body_->clear();
}

// Accepts the page's four text fields, the description only while its panel is visible; a null or
// foreign widget gives null.
QWidget* NewsPage::extraKeywordTarget(QWidget* last) const
{
    if (last == description_)
        return panelDescription_->isVisible() ? last : nullptr;
    if (last == body_ || last == title_ || last == url_)
        return last;
    return nullptr;
}

HeldTexts NewsPage::hold() const
{
    HeldTexts h;
    h.content = body_->toPlainText();
    h.title = title_->text();
    h.description = description_->toPlainText();
    h.url = url_->text();
    return h;
}

void NewsPage::showHeld(const HeldTexts& h)
{
    Filling filling(*this);
    body_->setPlainText(h.content);
    title_->setText(h.title);
    description_->setPlainText(h.description);
    url_->setText(h.url);
}

// Runs after store() in preview mode and overwrites just these four members, so the picture and
// the isdescription flag still come from the page.
void NewsPage::storeHeld(const HeldTexts& h, SmsMessage& m) const
{
    m.content = h.content;
    m.title = h.title;
    m.description = h.description;
    m.url = h.url;
}

// The spin box limits stored values to its range: 100 would show as 200.
void NewsPage::readParameters(ParameterStore& store)
{
    Filling filling(*this);
    ShowStoredNumber(store, ParaNo::UrlMaxLen, urlMaxLen_);
}

bool NewsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pic_ && event->type() == QEvent::MouseButtonDblClick && panelPicOpt_->isVisible())
        guarded([this] { choose(); });
    return MessagePage::eventFilter(watched, event);
}

void NewsPage::choose()
{
    if (choosePicture(pic_))
        panelPic_->setTitle(QString());
}

void NewsPage::pictureUrl()
{
    const std::optional<QString> v = Choosers().text(
        this, QStringLiteral("指定图片URL"), QStringLiteral("图片URL:             "), QStringLiteral("http://"));
    if (!v)
        return;
    const QString value = *v;
    if (value.size() < 8 || value.contains(QLatin1Char('?')) || value.contains(QLatin1Char('&'))) {
        prompter().warn(QStringLiteral("请输入正确的图片URL地址\r\n#<ERROR-URL>:") + value + QLatin1Char('#'));
        return;
    }
    pic_->setPathOnly(value);
    panelPic_->setTitle(QStringLiteral("[图片URL]:") + value);
    emit modified();
}

void NewsPage::linkTemplate(int which)
{
    const Settings& s = App().settings;
    switch (which) {
    case 0:
        prompter().inform(QStringLiteral("友情提示：官方链接样式链接样式会有字数限制,内容通过我们官网显示,请知悉."));
        // The host comes from the settings, with a built-in fallback. The [%s] marks go into the
        // field as they stand; nothing is filled in here.
        url_->setText(QStringLiteral("http://")
                      + s.text(QStringLiteral("compose/link_web_host"), QStringLiteral("www.tulvex.com"))
                      + QStringLiteral("/html/show.asp?t=[%s]&d=[%s]"));
        break;
    case 1:
        url_->setText(QStringLiteral("http://")
                      + s.text(QStringLiteral("compose/link_store_host"), QStringLiteral("doc.tulvex.com"))
                      + QStringLiteral("/show/?appkey=")
                      + s.text(QStringLiteral("compose/link_store_appkey"), QStringLiteral("100001")));
        break;
    case 2:
        url_->setText(QStringLiteral("http://127.0.0.1/?appkey=000000"));
        break;
    // Reached by the fourth menu entry, number 3; shows a text and leaves the link as it was.
    default:
        prompter().inform(
            s.text(QStringLiteral("compose/more_links_text"),
                   QStringLiteral("如需定制其他链接样式,请与我们联系:") + QStringLiteral("www.tulvex.com")));
        break;
    }
}

} // namespace tulvex::ui
