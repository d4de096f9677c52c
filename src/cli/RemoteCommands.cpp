#include "cli/RemoteCommands.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/Dataset.h"
#include "server/Remote.h"

#include <QFile>

namespace tulvex::cli {

namespace {

struct RemoteArgs {
    QString host;
    int port = server::DefaultServerPort;
    QString sql;
};

// Returns false (after writing why) when the line is wrong.
bool parse(const QString& verb, const QStringList& args, bool wantSql, RemoteArgs* r, QTextStream& err)
{
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--host") || a == QLatin1String("--port")) {
            if (i + 1 >= args.size()) {
                err << "tulvex remote " << verb << ": " << a << " needs a value" << Qt::endl;
                return false;
            }
            const QString v = args[++i];
            if (a == QLatin1String("--host")) {
                r->host = v;
            } else {
                bool ok = false;
                r->port = v.toInt(&ok);
                if (!ok || r->port <= 0 || r->port > 65535) {
                    err << "tulvex remote " << verb << ": --port needs a number from 1 to 65535" << Qt::endl;
                    return false;
                }
            }
        } else if (a.startsWith(QLatin1String("--host=")) || a.startsWith(QLatin1String("--port="))) {
            QStringList split = {a.section(QLatin1Char('='), 0, 0), a.section(QLatin1Char('='), 1)};
            if (!parse(verb, split, false, r, err))
                return false;
        } else {
            rest.append(a);
        }
    }
    if (r->host.isEmpty()) {
        err << "tulvex remote " << verb << ": --host is required" << Qt::endl;
        return false;
    }
    if (!wantSql) {
        if (!rest.isEmpty()) {
            err << "tulvex remote " << verb << ": unexpected argument \"" << rest.first() << "\"" << Qt::endl;
            return false;
        }
        return true;
    }
    if (rest == QStringList{QStringLiteral("-")}) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err << "tulvex remote " << verb << ": cannot read standard input" << Qt::endl;
            return false;
        }
        r->sql = QString::fromUtf8(in.readAll());
    } else {
        r->sql = rest.join(QLatin1Char(' '));
    }
    if (r->sql.trimmed().isEmpty()) {
        err << "tulvex remote " << verb << ": give the SQL text (or - to read it from standard input)" << Qt::endl;
        return false;
    }
    return true;
}

void loadSettings(const Invocation& inv)
{
    App().settings = Settings::load(inv.dataDir);
    App().ProgramFolder = inv.dataDir;
}

void warnings(QTextStream& err)
{
    for (const QString& p : App().settings.problems())
        err << "warning: " << p << Qt::endl;
}

// Runs one command; false (after writing the reason) when it failed.
bool run(const RemoteArgs& a, int index, QVariant& data, QTextStream& err)
{
    try {
        if (!server::RunCommand(a.host, a.port, index, data)) {
            err << "服务器未能执行命令 " << index << Qt::endl;
            return false;
        }
        return true;
    } catch (const Error& e) {
        err << e.text() << Qt::endl;
        return false;
    }
}

} // namespace

QString EscapeCell(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

int RemoteProbeCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    RemoteArgs a;
    if (!parse(QStringLiteral("probe"), args, false, &a, err))
        return 2;
    loadSettings(inv);
    QVariant data = QString(QLatin1String(""));
    const bool ok = run(a, 0, data, err);
    warnings(err);
    if (!ok)
        return 1;
    out << "OK" << Qt::endl;
    return 0;
}

int RemoteQueryCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    RemoteArgs a;
    if (!parse(QStringLiteral("query"), args, true, &a, err))
        return 2;
    loadSettings(inv);
    QVariant data = a.sql;
    bool ok = run(a, 1, data, err);
    if (ok) {
        try {
            server::Dataset ds = server::Dataset::fromValue(data);
            QStringList line;
            for (int f = 0; f < ds.fieldCount(); ++f)
                line.append(EscapeCell(ds.field(f).name));
            if (ds.fieldCount() > 0)
                out << line.join(QLatin1Char('\t')) << '\n';
            for (ds.first(); !ds.eof(); ds.next()) {
                line.clear();
                for (int f = 0; f < ds.fieldCount(); ++f)
                    line.append(ds.isNull(f) ? QStringLiteral("\\N") : EscapeCell(ds.asText(f)));
                out << line.join(QLatin1Char('\t')) << '\n';
            }
            out.flush();
        } catch (const Error& e) {
            err << e.text() << Qt::endl;
            ok = false;
        }
    }
    warnings(err);
    return ok ? 0 : 1;
}

int RemoteExecCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    RemoteArgs a;
    if (!parse(QStringLiteral("exec"), args, true, &a, err))
        return 2;
    loadSettings(inv);
    QVariant data = a.sql;
    bool ok = run(a, 2, data, err);
    if (ok) {
        try {
            server::Dataset ds = server::Dataset::fromValue(data);
            qint64 n = 0;
            if (ds.recordCount() > 0 && ds.fieldCount() > 0) {
                ds.first();
                n = ds.asInteger(0);
            }
            out << n << Qt::endl;
        } catch (const Error& e) {
            err << e.text() << Qt::endl;
            ok = false;
        }
    }
    warnings(err);
    return ok ? 0 : 1;
}

} // namespace tulvex::cli
