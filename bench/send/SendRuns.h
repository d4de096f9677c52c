#pragma once

// Steps shared by the send benchmarks: the program's data folder, a scheme of
// recipients, a text message to all of them and one timed run of the engine.
#include "BenchUtil.h"

#include "common/AppContext.h"
#include "compose/Recipients.h"
#include "compose/Schemes.h"
#include "send/SendEngine.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <chrono>
#include <cstdio>

namespace bench {

// Makes `folder` the program's data folder with these settings and opens its
// database.
inline void openDataFolder(const QString& folder, const QByteArray& settingsIni)
{
    tulvex::App().settings = tulvex::Settings::parse(settingsIni);
    tulvex::App().ProgramFolder = folder;
    tulvex::LocalDatabase::open(folder, tulvex::App().settings);
}

// A new scheme named "bench" with one recipient for each name; its key.
inline qint64 schemeOf(const QStringList& names)
{
    tulvex::TSMSCONFIG cfg;
    const QSqlDatabase db = tulvex::LocalDb();
    const qint64 scheme = tulvex::NewScheme(db, cfg, QStringLiteral("bench"));
    tulvex::InTransaction(db, [&] {
        for (const QString& name : names)
            tulvex::AddRecipient(db, scheme, name, QString());
    });
    return scheme;
}

// A text message with this content to every pending recipient of the scheme,
// without the fixed spacing between sends (a switch for benchmarks only).
inline tulvex::SendSetup textSend(tulvex::SendChannel channel, qint64 scheme, const QString& content,
                                  const QString& dataFolder)
{
    tulvex::SendSetup s;
    s.channel = channel;
    s.scheme = scheme;
    s.message.kind = tulvex::KindText;
    s.message.held.content = content;
    s.options.fixedWaits = false;
    s.pending = tulvex::LoadRecipients(tulvex::LocalDb(), scheme).pending;
    s.dataFolder = dataFolder;
    return s;
}

inline QList<qint64> keysOf(const QList<tulvex::Recipient>& recipients)
{
    QList<qint64> ids;
    for (const tulvex::Recipient& r : recipients)
        ids << r.id;
    return ids;
}

// One run of the engine over the recipients `ids`, set back to pending first:
// its seconds, or -1 (said on standard error) when it did not send `expected`.
inline double timedSend(const tulvex::SendSetup& setup, const QList<qint64>& ids, int expected, const char* label)
{
    const QSqlDatabase db = tulvex::LocalDb();
    tulvex::InTransaction(db, [&] { tulvex::SetStatus(db, ids, tulvex::StatusPending); });
    tulvex::SendEngine engine(setup);
    const auto t = std::chrono::steady_clock::now();
    engine.start();
    engine.wait();
    const double s = seconds(t);
    if (engine.outcome().sent == expected)
        return s;
    std::fprintf(stderr, "%s sent %d of %d: %s\n", label, engine.outcome().sent, expected,
                 qPrintable(engine.outcome().message));
    return -1.0;
}

} // namespace bench
