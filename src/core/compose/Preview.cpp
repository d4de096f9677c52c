/*
 * Prepares what a page shows for one recipient: the held texts with keywords filled, the
 * attachments named in the extra content, and file sizes as text. PersonaliseHeld returns a new
 * set and leaves the operator's texts as they were, so they can be filled again for the next
 * recipient.
 */
#include "compose/Preview.h"

#include "compose/Keywords.h"
#include "net/Between.h"
#include "store/Text.h"

#include <QFileInfo>

namespace tulvex {

HeldTexts PersonaliseHeld(const HeldTexts& held, const QString& name, const QString& extra)
{
    HeldTexts out;
    out.content = Personalise(held.content, name, extra);
    out.title = Personalise(held.title, name, extra);
    out.description = Personalise(held.description, name, extra);
    out.url = Personalise(held.url, name, extra);
    out.author = Personalise(held.author, name, extra);
    out.sourceUrl = Personalise(held.sourceUrl, name, extra);
    return out;
}

QStringList ExtraAttachments(const QString& extra, bool images)
{
    const QString open = images ? QStringLiteral("<image>") : QStringLiteral("<file>");
    const QString close = images ? QStringLiteral("</image>") : QStringLiteral("</file>");
    QString text = extra;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList out;
    for (const QString& piece : SplitTextMax(text, QStringLiteral("\n"), 99999)) {
        const QString path = Between(piece, open, close);
        // Missing files and folders are left out without a report.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            out << path;
    }
    return out;
}

QString FileSizeText(qint64 bytes)
{
    // 1048575 bytes still counts as KB and gives "(1024.00KB)"; 1572864 bytes gives "(1.50MB)".
    if (bytes < 1048576)
        return QStringLiteral("(") + QString::number(bytes / 1024.0, 'f', 2) + QStringLiteral("KB)");
    return QStringLiteral("(") + QString::number(bytes / 1048576.0, 'f', 2) + QStringLiteral("MB)");
}

} // namespace tulvex
