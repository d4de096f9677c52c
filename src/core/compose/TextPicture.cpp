/*
 * Renders a title and a text as a JPEG file. LayoutTextPicture works out the lines, their
 * positions and the total height without drawing; RenderTextPicture creates an image of that
 * height and draws from the same numbers. Styles 0 (ruled rows) and 1 (wrapped body) are 320
 * pixels wide, and with any other style the background alone is saved. Measuring and drawing have
 * to agree on fonts, widths and resolution, or text would miss its place.
 */
#include "compose/TextPicture.h"

#include "net/Between.h"
#include "store/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tulvex {

namespace {

constexpr int Width = 320;
const QColor RuleColour(212, 208, 200);

// A face with the Chinese characters the pictures are mostly written in.
QFont pictureFont(int pointSize, bool bold = false)
{
    // Chosen once per process: the first of the three families that is installed, else the
    // system's general font. The font database needs the GUI application object, so the first call
    // has to come after that exists.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString& f : {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                                 QStringLiteral("WenQuanYi Micro Hei")})
            if (families.contains(f))
                return f;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont font(family);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

// Pictures are measured and drawn at 96 dots per inch, whatever the screen.
QImage measuringImage()
{
    // The single pixel is not drawn on; the image lends its resolution to QFontMetrics. 3780 dots
    // per metre times 0.0254 gives about 96 per inch.
    QImage image(1, 1, QImage::Format_RGB32);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
}

int textWidth(const QFont& font, const QString& text)
{
    static const QImage device = measuringImage();
    return QFontMetrics(font, &device).horizontalAdvance(text);
}

int lineHeight(const QFont& font)
{
    static const QImage device = measuringImage();
    return QFontMetrics(font, &device).height();
}

QStringList textLines(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return SplitTextMax(t, QStringLiteral("\n"), 99999);
}

// The body laid out as a multi-line edit wraps it: line breaks kept, words
// wrapped, and a run too long for the width broken where it must.
void layoutBody(QTextLayout& layout, const QString& text, int width)
{
    // QTextLayout does not break at a newline character, so line ends become LineSeparator; CR LF
    // is reduced first so that no CR stays in the text.
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(t);
    layout.setFont(pictureFont(12));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // createLine returns an invalid line once the text is used up. Lines are not stacked by the
    // layout itself, so y adds up the heights.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

int centredX(const QFont& font, const QString& line)
{
    return int(std::lround((Width - textWidth(font, line)) / 2.0));
}

void drawAt(QPainter& p, const QFont& font, int x, int top, const QString& text)
{
    static const QImage device = measuringImage();
    p.setFont(font);
    // drawText takes the baseline, so the ascent is added to make top the upper edge of the text.
    p.drawText(QPoint(x, top + QFontMetrics(font, &device).ascent()), text);
}

} // namespace

// A style other than 0 and 1 gets its title lines and no height.
TextPictureLayout LayoutTextPicture(int style, const QString& title, const QString& text)
{
    TextPictureLayout l;
    l.titleLines = SplitWideChunks(title, 17);
    l.th = lineHeight(pictureFont(18));
    const int rh = l.th;
    // With th = 30 the title lines start at 5, 32 and 62.
    for (int k = 0; k < l.titleLines.size(); ++k)
        l.titleY << (k == 0 ? 5 : k * l.th + 2);

    if (style == 0) {
        const QStringList lines = textLines(text);
        // A single line is cut into chunks even if it holds a colon, and rightItems stays empty.
        // With several lines each one adds to both lists, so equal indexes form a row.
        if (lines.size() == 1) {
            l.leftItems = SplitWideChunks(text, 17);
        } else {
            for (const QString& line : lines) {
                if (line.contains(QLatin1Char(':'))) {
                    l.leftItems << Between(line, QString(), QStringLiteral(":")).trimmed();
                    l.rightItems << Between(line, QStringLiteral(":"), QString()).trimmed();
                } else {
                    l.leftItems << line.trimmed();
                    l.rightItems << QString();
                }
            }
        }
        // One title line, three items and th = 30 give a height of 30 + 4 * 30 + 2 = 152 and rules
        // at 32, 62, 92 and 122, one more than there are items so that the last row is closed
        // below.
        l.height = int(l.titleLines.size()) * l.th + (int(l.leftItems.size()) + 1) * rh + 2;
        const int t = (int(l.titleLines.size()) - 1) * l.th;
        for (int i = 0; i <= l.leftItems.size(); ++i)
            l.ruleY << 2 + (i + 1) * rh + t;
    } else if (style == 1) {
        l.bodyText = text;
        l.bodyTop = int(l.titleLines.size()) * l.th;
        QTextLayout layout;
        layoutBody(layout, text, Width - 6 - 2);
        // Rounded up so that a fractional height does not cut the last line.
        l.bodyHeight = int(std::ceil(layout.boundingRect().height()));
        l.height = l.bodyHeight + l.bodyTop;
    }
    return l;
}

QString RenderTextPicture(int style, const QString& title, const QString& text, const QImage& background,
                          const QString& targetPath)
{
    if (text.isEmpty())
        return {};
    const TextPictureLayout l = LayoutTextPicture(style, title, text);

    QImage image;
    if (style == 0 || style == 1) {
        // At least one pixel high, because an image of height 0 is null and would end the call
        // below.
        image = QImage(Width, qMax(1, l.height), QImage::Format_RGB32);
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        image.fill(Qt::white);
    } else if (!background.isNull()) {
        image = background.convertToFormat(QImage::Format_RGB32);
    }
    if (image.isNull())
        return {};

    if (style == 0 || style == 1) {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (!background.isNull())
            p.drawImage(QPoint(0, 0), background);
        p.setPen(Qt::black);
        p.setBackgroundMode(Qt::TransparentMode);

        const QFont titleFont = pictureFont(14, true);
        for (int k = 0; k < l.titleLines.size(); ++k)
            drawAt(p, titleFont, centredX(titleFont, l.titleLines[k]), l.titleY[k], l.titleLines[k]);

        const QFont textFont = pictureFont(12);
        if (style == 0) {
            const int t = (int(l.titleLines.size()) - 1) * l.th;
            for (int i = 0; i < l.ruleY.size(); ++i) {
                p.setPen(QPen(RuleColour, 1));
                p.drawLine(0, l.ruleY[i], Width, l.ruleY[i]);
                p.setPen(Qt::black);
                // The closing rule has no item under it.
                if (i < l.leftItems.size())
                    drawAt(p, textFont, 10, l.ruleY[i] + 5, l.leftItems[i]);
            }
            for (int i = 0; i < l.rightItems.size(); ++i)
                drawAt(p, textFont, Width - textWidth(textFont, l.rightItems[i]) - 10, (i + 1) * l.th + t + 7,
                       l.rightItems[i]);
        } else {
            QTextLayout layout;
            // Same text, font and width as in LayoutTextPicture, so the lines wrap alike and fill
            // the measured height.
            layoutBody(layout, l.bodyText, Width - 6 - 2);
            layout.draw(&p, QPointF(6, l.bodyTop));
        }
    }

    // The result of mkpath is not looked at; if the folder is missing, save fails and the empty
    // return value tells the caller.
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    if (!image.save(targetPath, "JPG", 100))
        return {};
    return targetPath;
}

} // namespace tulvex
