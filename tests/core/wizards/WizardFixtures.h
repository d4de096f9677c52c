#pragma once

#include "TempDataDir.h"

#include "compose/Recipients.h"
#include "sheets/Sheet.h"

#include <QStringList>

namespace tulvex::test {

// A sheet of text cells, row 1 first; empty texts are no cells.
inline sheets::Sheet SheetOf(const QList<QStringList>& rows)
{
    sheets::Sheet s;
    const std::uint32_t f = s.addFormat(QStringLiteral("G/通用格式"));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            s.add(std::uint32_t(r + 1), std::uint32_t(c + 1), f, sheets::CellKind::Text, rows[r][c]);
    s.finish();
    return s;
}

// The same with one error cell (as the readers mark #DIV/0!, #N/A, ...) at (row, column).
inline sheets::Sheet SheetWithError(const QList<QStringList>& rows, int row, int column, const QString& error)
{
    sheets::Sheet s;
    const std::uint32_t f = s.addFormat(QStringLiteral("G/通用格式"));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (r + 1 != row || c + 1 != column)
                s.add(std::uint32_t(r + 1), std::uint32_t(c + 1), f, sheets::CellKind::Text, rows[r][c]);
    s.add(std::uint32_t(row), std::uint32_t(column), f, sheets::CellKind::Error, error);
    s.finish();
    return s;
}

// A throw-away database with the recipient list of one scheme.
struct SchemeList {
    static constexpr qint64 Scheme = 7;
    TempDataDir dir;
    QSqlDatabase db = dir.openDatabase();

    qint64 add(const QString& line, const QString& extra = {})
    {
        TSMSCONFIG cfg;
        cfg.uCurrentProject = Scheme;
        const qint64 id = AddListItem(db, cfg, line).id;
        if (!extra.isEmpty())
            SetExtra(db, id, extra);
        return id;
    }
    // name and extra content of the pending recipients, in list order
    QList<std::pair<QString, QString>> stored() const
    {
        QList<std::pair<QString, QString>> out;
        for (const Recipient& r : LoadRecipients(db, Scheme).pending)
            out.append({r.name, r.extra});
        return out;
    }
};

} // namespace tulvex::test
