/*
 * Sets the strip's caption from the message kind and recolours the strip when preview mode is
 * switched. Leaving preview keeps the caption from previewCaption(), without the prefix, until
 * showKind() is called again.
 */
#include "ui/compose/MessageTitle.h"

#include "compose/Messages.h"
#include "ui/app/Look.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tulvex::ui {

namespace {

QString previewCaption(int kind)
{
    static const char* const captions[] = {"消息内容(文本消息)", "消息内容(图文消息)", "消息内容(图文消息(HTML))",
                                           "消息内容(图片消息)", "消息内容(文件消息)"};
    // Clamped, so an unknown kind such as 9 gives the last caption instead of reading past the
    // array.
    return QString::fromUtf8(captions[qBound(0, kind, 4)]);
}

} // namespace

MessageTitle::MessageTitle(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PanelSMS_T"));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("lblSMSTitle"));
    QFont f = title_->font();
    f.setBold(true);
    title_->setFont(f);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 4, 8, 4);
    lay->addWidget(title_);
}

void MessageTitle::showKind(int kind)
{
    title_->setText(MessageKindCaption(kind));
}

void MessageTitle::showPreview(bool on, int kind)
{
    const QColor background = on ? look::Highlight() : ColorFromBGR(15921906);
    const QColor frame = on ? look::HighlightFrame() : ColorFromBGR(12632256);
    // The object name in the selector keeps the border off the label inside.
    setStyleSheet(
        QStringLiteral("#PanelSMS_T { background: %1; border: 1px solid %2; }").arg(background.name(), frame.name()));
    title_->setText(on ? QStringLiteral("预览 - ") + previewCaption(kind) : previewCaption(kind));
}

} // namespace tulvex::ui
