/*
 * Offers the table-creating SQL and the starting menu rows as shared, read-only lists.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex::peer {

const QStringList& SchemaStatements();

struct MenuRow {
    int codeId;
    int nm;
    int upperNm;
    QString caption;
    int imageIndex;
};
const QList<MenuRow>& SeedMenuRows();

} // namespace tulvex::peer
