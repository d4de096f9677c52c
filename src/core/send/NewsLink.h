#pragma once

#include <QString>

namespace tulvex {

// The news link of a message (news kind), by the template's style; `failure`
// receives a result text when the storage service refused.
struct NewsLink {
    QString link;
    QString linkId;
    QString failure;
};
NewsLink BuildNewsLink(const QString& templateText, const QString& title, const QString& body, int urlMaxLen,
                       bool serverMode);
// Title and body of news messages with the visible replacements.
QString NewsTitle(const QString& title);
QString NewsBodyText(const QString& content, bool lineBreaksToBar);

} // namespace tulvex
