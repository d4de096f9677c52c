/*
 * Sends a probe, a query or a statement batch to the company server and prints the answer. The
 * three commands share one path: parse checks the arguments, loadSettings fills the shared
 * settings, and run sends a command number with a QVariant that carries the request in and the
 * answer out. Query and exec then read that answer as a dataset. Settings warnings are printed
 * after the run, and they do not change the exit code.
 */
#include "cli/RemoteCommands.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/remote/Dataset.h"
#include "server/remote/Remote.h"

#include <QFile>

namespace tulvex::cli {

namespace {

struct RemoteArgs {
    QString host;
    int port = server::DefaultServerPort;
    QString sql;
};

// Reads the command line; returns ExitOk, else the exit code after writing why.
int parse(const QString& verb, const QStringList& args, bool wantSql, RemoteArgs* r, QTextStream& err)
{
    const QString command = QStringLiteral("remote ") + verb;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        QString value;
        bool hasValue = false;
        // Splits the "=" form at its first "=": "--port=8080" gives the option "--port" and the
        // value "8080", and a later "=" stays in the value.
        if (a.startsWith(QLatin1String("--host=")) || a.startsWith(QLatin1String("--port="))) {
            value = a.section(QLatin1Char('='), 1);
            a = a.section(QLatin1Char('='), 0, 0);
            hasValue = true;
        }
        if (a == QLatin1String("--host") || a == QLatin1String("--port")) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return UsageError(err, command, a + QStringLiteral(" needs a value"));
                // Steps over the value, so the loop does not read it again as an argument.
                value = args[++i];
            }
            if (a == QLatin1String("--host")) {
                r->host = value;
            } else {
                bool ok = false;
                r->port = value.toInt(&ok);
                // Text that is no number, 0, negative numbers and anything above 65535 are
                // refused; without --port the default from RemoteArgs stands.
                if (!ok || r->port <= 0 || r->port > 65535)
                    return UsageError(err, command, QStringLiteral("--port needs a number from 1 to 65535"));
            }
        } else if (rest.isEmpty() && a.startsWith(QLatin1String("--"))) {
            // an option we do not know; SQL text never starts with "--" here
            return UsageError(err, command, QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            // Once the first SQL word is in, an unknown word starting with "--" is kept as SQL
            // text. --host and --port are still taken as options wherever they stand.
            rest.append(a);
        }
    }
    if (r->host.isEmpty())
        return UsageError(err, command, QStringLiteral("--host is required"));
    if (!wantSql) {
        if (!rest.isEmpty())
            return UsageError(err, command, QStringLiteral("unexpected argument \"%1\"").arg(rest.first()));
        return ExitOk;
    }
    // The dash means standard input only when it is the sole remaining argument; in "select 5 - 3"
    // it is part of the SQL.
    if (rest == QStringList{QStringLiteral("-")}) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err << "tulvex " << command << ": cannot read standard input" << Qt::endl;
            return ExitFailed;
        }
        r->sql = QString::fromUtf8(in.readAll());
        if (r->sql.trimmed().isEmpty()) {
            err << "tulvex " << command << ": standard input holds no SQL text" << Qt::endl;
            // The command line itself was right here, so this is ExitFailed, whereas missing SQL
            // text in the arguments is ExitUsage.
            return ExitFailed;
        }
        return ExitOk;
    }
    // Unquoted words are joined by one space, so select 1 typed as two arguments becomes "select
    // 1"; runs of spaces survive only inside a quoted argument.
    r->sql = rest.join(QLatin1Char(' '));
    if (r->sql.trimmed().isEmpty())
        return UsageError(err, command, QStringLiteral("give the SQL text (or - to read it from standard input)"));
    return ExitOk;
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
    // A failure shows in two ways, a false return or a thrown Error; both become a line on err and
    // false, so callers test one result.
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

// Keeps a value inside its cell and row: a tab or line break in the data would otherwise read as a
// separator. The backslash is doubled so that escapes can be told from data.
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
    // The probe takes no SQL, so a leftover argument is a usage error.
    if (const int rc = parse(QStringLiteral("probe"), args, false, &a, err); rc != ExitOk)
        return rc;
    loadSettings(inv);
    QVariant data = QString(QLatin1String(""));
    const bool ok = run(a, 0, data, err);
    warnings(err);
    if (!ok)
        return ExitFailed;
    out << "OK" << Qt::endl;
    return ExitOk;
}

int RemoteQueryCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    RemoteArgs a;
    if (const int rc = parse(QStringLiteral("query"), args, true, &a, err); rc != ExitOk)
        return rc;
    loadSettings(inv);
    // Holds the SQL text until run returns, then the server's answer.
    QVariant data = a.sql;
    bool ok = run(a, 1, data, err);
    if (ok) {
        try {
            server::Dataset ds = server::Dataset::fromValue(data);
            QStringList line;
            for (int f = 0; f < ds.fieldCount(); ++f)
                line.append(EscapeCell(ds.field(f).name));
            // Column names form the first line, escaped like the values; an answer without fields
            // gets no header line.
            if (ds.fieldCount() > 0)
                out << line.join(QLatin1Char('\t')) << '\n';
            for (ds.first(); !ds.eof(); ds.next()) {
                line.clear();
                for (int f = 0; f < ds.fieldCount(); ++f)
                    line.append(ds.isNull(f) ? QStringLiteral("\\N") : EscapeCell(ds.asText(f)));
                // NULL is written as \N, while a value that is the text \N comes out as \\N, so
                // the two stay distinct.
                out << line.join(QLatin1Char('\t')) << '\n';
            }
            out.flush();
        } catch (const Error& e) {
            err << e.text() << Qt::endl;
            // An Error while reading turns a run that succeeded into ExitFailed; rows written to
            // out before it are not taken back.
            ok = false;
        }
    }
    warnings(err);
    return ok ? ExitOk : ExitFailed;
}

int RemoteExecCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    RemoteArgs a;
    if (const int rc = parse(QStringLiteral("exec"), args, true, &a, err); rc != ExitOk)
        return rc;
    loadSettings(inv);
    QVariant data = a.sql;
    bool ok = run(a, 2, data, err);
    if (ok) {
        try {
            server::Dataset ds = server::Dataset::fromValue(data);
            qint64 n = 0;
            // The answer is the first field of the first row; a dataset without rows or fields
            // prints 0.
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
    return ok ? ExitOk : ExitFailed;
}

} // namespace tulvex::cli
