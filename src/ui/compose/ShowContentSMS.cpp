/*
 * Edits one text in a modal dialog and writes it back as the extra content of the row given by
 * setTag(). A caller sets the tag and text, may reveal the picture and file buttons, and then
 * opens the dialog. Pictures and files are not embedded: each becomes a tagged line holding its
 * path, and the preview reads the path back from that text. Line ends are LF while editing and CR
 * LF once stored.
 */
#include "ui/compose/ShowContentSMS.h"

#include "common/Error.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/PictureView.h"
#include "ui/compose/TextEdits.h"

#include <QFileInfo>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

QWidget* spacer(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setFixedWidth(8);
    return w;
}

} // namespace

TfrmShowContentSMS::TfrmShowContentSMS(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmShowContentSMS"));
    setWindowTitle(QStringLiteral("查看/编辑附加消息内容"));
    setModal(true);
    resize(560, 400);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("_RzToolbarMain"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    QToolButton* save = button("_SaveAndClose", QStringLiteral("保存并关闭"));
    save->setToolTip(QStringLiteral("保存此邮件并关闭窗口"));
    bar->addWidget(spacer(bar, "RzSpacer2"));
    imagePrev_ = button("_ImagePrev", QStringLiteral("图片预览"));
    QToolButton* images = button("_NFiles_Image", QStringLiteral("图片..."));
    QWidget* s3 = spacer(bar, "RzSpacer3");
    bar->addWidget(s3);
    QToolButton* files = button("_NFiles_file", QStringLiteral("文件..."));
    QWidget* s1 = spacer(bar, "RzSpacer1");
    bar->addWidget(s1);
    QToolButton* close = button("RzToolButton1", QStringLiteral("关闭"));
    // The spacers are listed with the buttons so that their gaps vanish too. A toolbar shows an
    // added widget through its action, so visibility has to be switched on the action, not the
    // widget.
    attachmentWidgets_ = {imagePrev_, images, s3, files, s1};
    // Hidden until a caller asks for the extra-content editor.
    for (QWidget* w : attachmentWidgets_)
        for (QAction* a : bar->actions())
            if (bar->widgetForAction(a) == w)
                a->setVisible(false);

    text_ = new LimitedTextEdit(QStringLiteral("_SMSText"), 800, this);
    text_->setStyleSheet(QStringLiteral("background: white;"));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(text_);

    connect(save, &QToolButton::clicked, this, &TfrmShowContentSMS::saveAndClose);
    connect(images, &QToolButton::clicked, this, [this] {
        addLines(QStringLiteral("图片文件(*.JPG,*.PNG)|*.jpg;*.png"), QStringLiteral("<image>"), QStringLiteral("</image>"));
    });
    connect(files, &QToolButton::clicked, this, [this] {
        addLines(QStringLiteral("所有文件(*.*)|*.*"), QStringLiteral("<file>"), QStringLiteral("</file>"));
    });
    connect(imagePrev_, &QToolButton::clicked, this, &TfrmShowContentSMS::previewPicture);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
}

// Replaces the whole document, so undo history is lost; the 800 limit is not applied on this path.
void TfrmShowContentSMS::setText(const QString& text)
{
    QString t = text;
    text_->setPlainText(t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

QString TfrmShowContentSMS::text() const
{
    return text_->toPlainText();
}

void TfrmShowContentSMS::setAttachmentButtonsVisible(bool visible)
{
    // The bar is not kept as a member, so this lookup depends on the object name given in the
    // constructor.
    auto* bar = findChild<QToolBar*>(QStringLiteral("_RzToolbarMain"));
    for (QAction* a : bar->actions())
        if (attachmentWidgets_.contains(bar->widgetForAction(a)))
            a->setVisible(visible);
}

void TfrmShowContentSMS::saveAndClose()
{
    if (!prompter_.askWarning(QStringLiteral("是否要保存并关闭？")))
        return;
    try {
        // The editor shows line breaks as LF; extra content keeps CR LF lines.
        QString t = text();
        // Reducing to LF first keeps an existing CR LF from becoming CR CR LF.
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        SetExtra(LocalDb(), tag_, t);
    } catch (const Error& e) {
        // The dialog stays open with the text intact, so the operator can try again.
        prompter_.error(e.text());
        return;
    }
    SmsConfig().IsContentModified = true;
    accept();
}

// Appends at the end, not at the caret, one line per chosen file. "Hi" plus a.jpg and b.jpg gives
// "Hi", "<image>a.jpg</image>" and "<image>b.jpg</image>" on three lines. The text is read again
// for each file because setText() has just changed it.
void TfrmShowContentSMS::addLines(const QString& filter, const QString& open, const QString& close)
{
    const QStringList files = Choosers().openFiles(this, filter, true);
    for (const QString& f : files) {
        QString t = text();
        if (!t.isEmpty() && !t.endsWith(QLatin1Char('\n')))
            t += QLatin1Char('\n');
        setText(t + open + f + close);
    }
}

void TfrmShowContentSMS::previewPicture()
{
    const QString t = text();
    const int a = t.indexOf(QStringLiteral("<image>"));
    if (a < 0)
        return;
    const int b = t.indexOf(QStringLiteral("</image>"), a + 7);
    // 7 is the length of "<image>". For "<image>C:/a.png</image>" a is 0 and b is 15, so 8
    // characters are taken. Only the first picture is looked at, and a missing end tag gives an
    // empty path.
    const QString path = b < 0 ? QString() : t.mid(a + 7, b - a - 7);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Created on first use, then reused; the dialog owns it as its parent.
    if (!viewer_)
        viewer_ = new TfrmPictureView(this);
    viewer_->setPicture(QPixmap(path));
    viewer_->open();
}

} // namespace tulvex::ui
