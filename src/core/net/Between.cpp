/*
 * Cuts out the text between two markers, with one template doing the search so that both string
 * types follow the same rules.
 */
#include "net/Between.h"

namespace tulvex {

namespace {

template <typename Text>
Text BetweenOf(const Text& text, const Text& start, const Text& end)
{
    qsizetype from = 0;
    if (!start.isEmpty()) {
        const qsizetype at = text.indexOf(start);
        if (at < 0)
            return {};
        from = at + start.size();
    }
    if (end.isEmpty())
        return text.mid(from);
    // Searching from the end of the start marker skips earlier end markers: "a]b[c]" with "[" and
    // "]" gives "c".
    const qsizetype to = text.indexOf(end, from);
    if (to < 0)
        return {};
    return text.mid(from, to - from);
}

} // namespace

QString Between(const QString& text, const QString& start, const QString& end)
{
    return BetweenOf(text, start, end);
}

QByteArray Between(const QByteArray& text, const QByteArray& start, const QByteArray& end)
{
    return BetweenOf(text, start, end);
}

} // namespace tulvex
