/*
 * Edits a picture message whose picture is, by type, drawn from text (0), a chosen file (1) or
 * taken from each recipient's own files (2). The fields and the result view share the page, and
 * showFields() swaps them: the result appears in preview, the fields otherwise. In preview the
 * caller first puts a recipient's texts into the fields with showHeld() and then calls
 * showRecipient(), which draws from them. Type changes run through typeChanged(), which also
 * announces that the keyword bar may have to change.
 */
#include "ui/compose/PicturePage.h"

#include "common/AppContext.h"
#include "compose/TextPicture.h"
#include "ui/compose/TextEdits.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace tulvex::ui {

PicturePage::PicturePage(Prompter& prompter, QWidget* parent)
    : MessagePage(KindPicture, "TabSheetImage", QStringLiteral("图片消息"), prompter, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);

    panelImageAll_ = new QWidget(this);
    panelImageAll_->setObjectName(QStringLiteral("PanelImage_All"));
    auto* all = new QGridLayout(panelImageAll_);
    all->setContentsMargins(0, 0, 0, 0);
    all->setColumnStretch(1, 1);
    imageType_ = new QComboBox(panelImageAll_);
    imageType_->setObjectName(QStringLiteral("cmbImageType"));
    imageType_->addItems({QStringLiteral("文本转图片"), QStringLiteral("指定图片"), QStringLiteral("向导图片")});
    // Connected after addItems(): adding the first item moves the index from -1 to 0, and
    // typeChanged() would then reach panels not yet created.
    connect(imageType_, &QComboBox::currentIndexChanged, this, &PicturePage::typeChanged);
    all->addWidget(FieldCaption(QStringLiteral("类    型:"), panelImageAll_), 0, 0);
    all->addWidget(imageType_, 0, 1, Qt::AlignLeft);

    panelText2Image_ = new QWidget(panelImageAll_);
    panelText2Image_->setObjectName(QStringLiteral("PanelImage_Text2Image"));
    auto* t2 = new QGridLayout(panelText2Image_);
    t2->setContentsMargins(0, 0, 0, 0);
    t2->setColumnStretch(1, 1);
    imageStyle_ = new QComboBox(panelText2Image_);
    imageStyle_->setObjectName(QStringLiteral("cmbImageStyle"));
    imageStyle_->addItems({QStringLiteral("列表样式"), QStringLiteral("正文样式")});
    connect(imageStyle_, &QComboBox::currentIndexChanged, this, &PicturePage::touch);
    title_ = lineField(QStringLiteral("_imageTitle"));
    t2->addWidget(FieldCaption(QStringLiteral("样    式:"), panelText2Image_), 0, 0);
    t2->addWidget(imageStyle_, 0, 1, Qt::AlignLeft);
    t2->addWidget(FieldCaption(QStringLiteral("标    题:"), panelText2Image_), 1, 0);
    t2->addWidget(title_, 1, 1);
    all->addWidget(panelText2Image_, 1, 0, 1, 2);

    auto* bg = new QWidget(panelImageAll_);
    bg->setObjectName(QStringLiteral("PanelImage_BG"));
    auto* bgl = new QHBoxLayout(bg);
    bgl->setContentsMargins(0, 0, 0, 0);
    lblBg_ = FieldCaption(QStringLiteral("背景图片:"), bg);
    lblBg_->setObjectName(QStringLiteral("lblBG"));
    lblBg_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    background_ = new PictureBox("ImageBG", QSize(160, 120), bg);
    panelImageSelect_ = new QWidget(bg);
    panelImageSelect_->setObjectName(QStringLiteral("PanelImage_Select"));
    // Two nested panels because two rules hide the buttons: showTypePanels() hides the outer one
    // for type 2, setEditable() the inner one when read-only. Neither has to know the other's
    // state.
    panelImageSelectPic_ = new QWidget(panelImageSelect_);
    panelImageSelectPic_->setObjectName(QStringLiteral("PanelImage_SelectPic"));
    auto* sl = new QVBoxLayout(panelImageSelectPic_);
    sl->setContentsMargins(0, 0, 0, 0);
    QPushButton* choose = NamedButton("RzBitBtn3", QStringLiteral("选择图片..."), panelImageSelectPic_);
    QPushButton* remove = NamedButton("RzBitBtn4", QStringLiteral("删除图片"), panelImageSelectPic_);
    sl->addWidget(choose);
    sl->addWidget(remove);
    sl->addStretch();
    auto* psl = new QVBoxLayout(panelImageSelect_);
    psl->setContentsMargins(0, 0, 0, 0);
    psl->addWidget(panelImageSelectPic_);
    bgl->addWidget(lblBg_);
    bgl->addWidget(background_);
    bgl->addWidget(panelImageSelect_);
    bgl->addStretch();
    all->addWidget(bg, 2, 0, 1, 2);
    connect(choose, &QPushButton::clicked, this, [this] { guarded([this] { choosePicture(background_); }); });
    connect(remove, &QPushButton::clicked, this, [this] {
        background_->clearPicture();
        touch();
    });
    lay->addWidget(panelImageAll_);

    scrollBox_ = new QScrollArea(this);
    scrollBox_->setObjectName(QStringLiteral("ScrollBox"));
    imageResult_ = new QLabel(scrollBox_);
    imageResult_->setObjectName(QStringLiteral("imageResult"));
    imageResult_->setAlignment(Qt::AlignCenter);
    imageResult_->installEventFilter(this);
    scrollBox_->setWidget(imageResult_);
    scrollBox_->setWidgetResizable(true);
    scrollBox_->setMinimumHeight(200);
    lay->addWidget(scrollBox_, 2);

    pictures_ = new AttachmentList("_Pictures", "_PopupMenuPictures", prompter, this);
    pictures_->setMaximumHeight(90);
    connect(pictures_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Having no current item leaves the view untouched, so showRecipient() clears it itself.
        if (!item)
            return;
        imageResult_->clear();
        const QString path = pictures_->pathOf(item);
        if (path.isEmpty())
            return;
        // this->prompter() because the constructor's parameter of that name hides the method. The
        // view has already been blanked if the file turns out to be missing.
        if (QFileInfo(path).isFile())
            imageResult_->setPixmap(QPixmap(path));
        else
            this->prompter().warn(QStringLiteral("文件不存在或已被移走\r\n位置:") + path);
    });
    lay->addWidget(pictures_);

    lay->addWidget(new QLabel(QStringLiteral("文本消息"), this));
    text_ = textField(QStringLiteral("_pictureText"), 800);
    lay->addWidget(text_, 1);

    // Called last, since both work on widgets built above.
    showTypePanels();
    showFields(true);
}

int PicturePage::imageType() const
{
    return imageType_->currentIndex();
}

// Only type 0 has the keyword bar, so a change of type must be announced; MessageSide acts on the
// signal only while editing.
void PicturePage::typeChanged()
{
    showTypePanels();
    emit keywordBarChanged();
    touch();
}

void PicturePage::showTypePanels()
{
    static const char* const captions[] = {"背景图片:", "指定图片:", "向导图片:"};
    // With nothing selected the index is -1, which becomes type 0.
    const int type = qBound(0, imageType_->currentIndex(), 2);
    lblBg_->setText(QString::fromUtf8(captions[type]));
    pictures_->setVisible(type == 2);
    panelText2Image_->setVisible(type == 0);
    // the wizard's pictures are chosen per recipient, not here
    panelImageSelect_->setVisible(type != 2);
}

void PicturePage::showFields(bool show)
{
    panelImageAll_->setVisible(show);
    scrollBox_->setVisible(!show);
}

void PicturePage::load(const SmsMessage& m)
{
    Filling filling(*this);
    // Out-of-range values are clamped: type 5 becomes 2, and style 5 below becomes 1.
    imageType_->setCurrentIndex(qBound(0, m.imagetype, 2));
    // setCurrentIndex() emits nothing when the index stays the same, so the panels are brought up
    // to date by hand.
    typeChanged();
    imageStyle_->setCurrentIndex(qBound(0, m.imagestyle, 1));
    title_->setText(m.title);
    // A path whose file no longer exists empties the box.
    if (!m.picurl.isEmpty() && QFileInfo(m.picurl).isFile())
        background_->setPicture(m.picurl);
    else
        background_->clearPicture();
    text_->setPlainText(m.content);
}

void PicturePage::store(SmsMessage& m) const
{
    m.content = text_->toPlainText();
    m.title = title_->text();
    m.imagetype = imageType_->currentIndex();
    m.imagestyle = imageStyle_->currentIndex();
    m.picurl = background_->path();
}

void PicturePage::setEditable(bool editable)
{
    title_->setReadOnly(!editable);
    text_->setReadOnly(!editable);
    text_->setStyleSheet(editable ? QStringLiteral("background: white;") : QString());
    panelImageSelectPic_->setVisible(editable);
    imageType_->setEnabled(editable);
    imageStyle_->setEnabled(editable);
}

void PicturePage::clearForNew()
{
    Filling filling(*this);
    imageType_->setCurrentIndex(0);
    typeChanged();
    imageStyle_->setCurrentIndex(0);
    title_->clear();
    imageResult_->clear();
    background_->clearPicture();
    text_->clear();
}

bool PicturePage::showsKeywordBar(bool editing) const
{
    return editing && imageType_->currentIndex() == 0;
}

HeldTexts PicturePage::hold() const
{
    // The title is held for every picture type, so that leaving the preview
    // gives back the title field as it was.
    HeldTexts h;
    h.title = title_->text();
    h.content = text_->toPlainText();
    return h;
}

// Only the texts are swapped; picture type, style and background stay, and showRecipient() reads
// them from the widgets.
void PicturePage::showHeld(const HeldTexts& h)
{
    Filling filling(*this);
    title_->setText(h.title);
    text_->setPlainText(h.content);
}

// Applied over what store() wrote, replacing the personalised title and content; type, style and
// picture path remain.
void PicturePage::storeHeld(const HeldTexts& h, SmsMessage& m) const
{
    m.content = h.content;
    m.title = h.title;
}

void PicturePage::enterPreview()
{
    MessagePage::enterPreview();
    showFields(false);
}

void PicturePage::leavePreview()
{
    MessagePage::leavePreview();
    showFields(true);
    // For type 2 the list still holds the last recipient's files.
    pictures_->clear();
}

// The use of extra depends on the type: the text to be drawn for 0, ignored for 1, the source of
// the file list for 2.
void PicturePage::showRecipient(const QString& extra)
{
    switch (imageType_->currentIndex()) {
    case 1:
        imageResult_->setPixmap(QPixmap(background_->path()));
        break;
    case 2: {
        pictures_->clear();
        // Cleared here because a recipient without files selects no row, and the previous
        // recipient's picture would stay.
        imageResult_->clear();
        const QStringList files = ExtraAttachments(extra, true);
        for (const QString& f : files)
            pictures_->addFile(f);
        // Selecting the first row fires currentItemChanged, whose handler loads the picture into
        // the view.
        if (!files.isEmpty())
            pictures_->setCurrentRow(0);
        break;
    }
    default: {
        const QString bgPath = background_->path();
        const QImage bg = bgPath.isEmpty() ? QImage() : QImage(bgPath);
        // The title comes from the field, which showHeld() must have filled for this recipient,
        // and an empty text is passed as one space. ProgramFolder has to end with a separator,
        // because "TMP/" is appended directly. The target path is the same for each recipient.
        const QString file = RenderTextPicture(imageStyle_->currentIndex(), title_->text(),
                                               extra.isEmpty() ? QStringLiteral(" ") : extra, bg,
                                               App().ProgramFolder + QStringLiteral("TMP/PICTURE.JPG"));
        // Without a file name the view is cleared, so the previous recipient's picture does not
        // stay up.
        if (file.isEmpty())
            imageResult_->clear();
        else
            imageResult_->setPixmap(QPixmap(file));
        break;
    }
    }
}

bool PicturePage::eventFilter(QObject* watched, QEvent* event)
{
    // Opens only in preview and with a picture loaded; MessageSide passes the signal on. The event
    // still goes to the base class.
    if (watched == imageResult_ && event->type() == QEvent::MouseButtonDblClick && previewing()
        && !imageResult_->pixmap().isNull())
        emit pictureOpened(imageResult_->pixmap());
    return MessagePage::eventFilter(watched, event);
}

} // namespace tulvex::ui
