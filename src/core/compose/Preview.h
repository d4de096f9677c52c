#pragma once

#include <QString>
#include <QStringList>

namespace tulvex {

// The texts of a page as the operator wrote them, kept apart while the page
// shows them personalised for one recipient.
struct HeldTexts {
    QString content;
    QString title;
    QString description;
    QString url;
    QString author;
    QString sourceUrl;

    bool operator==(const HeldTexts&) const = default;
};

// Every held text personalised for a recipient (name and extra content).
HeldTexts PersonaliseHeld(const HeldTexts& held, const QString& name, const QString& extra);

// The pictures ("<image>path</image>") or files ("<file>path</file>") named in
// extra content, one per line, that exist as plain files, in order.
QStringList ExtraAttachments(const QString& extra, bool images);

// "(12.34KB)" below 1 MiB, else "(1.50MB)".
QString FileSizeText(qint64 bytes);

} // namespace tulvex
