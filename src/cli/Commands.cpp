/*
 * Maps the words of a command line to a handler and runs it without the desktop program. One
 * static table holds the words, usage, summary and handler of the commands; command lookup, the
 * help text, usage errors and the name for the log read from it, so a new entry shows up in all of
 * them. RunCommand matches the leading words, strips them and hands the rest to the handler, whose
 * return value it passes on. The db upgrade handler is defined here too; it opens the local
 * database and closes it again without OpenDataFolder.
 */
#include "cli/Commands.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "cli/ContactsCommand.h"
#include "cli/RemoteCommands.h"
#include "cli/SendCommand.h"
#include "cli/SheetCommand.h"
#include "cli/WeComCommand.h"
#include "store/Database.h"

#include <functional>

namespace tulvex::cli {

namespace {

struct Command {
    // One list element per word, so "db upgrade" is two elements; find compares element by
    // element.
    QStringList words;
    QString usage;
    QString summary;
    std::function<int(const Invocation&, const QStringList& args, QTextStream& out, QTextStream& err)> run;
};

void reportSettingsProblems(QTextStream& err)
{
    for (const QString& p : App().settings.problems())
        err << "warning: " << p << Qt::endl;
}

int dbUpgrade(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (!args.isEmpty())
        return UsageError(err, QStringLiteral("db upgrade"), QStringLiteral("unexpected argument \"%1\"").arg(args.first()));
    // The open below takes these settings, so they must be loaded first.
    App().settings = Settings::load(inv.dataDir);
    App().ProgramFolder = inv.dataDir;
    int rc = ExitOk;
    try {
        // each step is printed as it commits, so a later failure leaves the
        // record of what was done
        LocalDatabase::open(inv.dataDir, App().settings, [&out](const AppliedStep& s) {
            // Qt::endl also flushes, so a step's line is out before the next step starts.
            out << "step " << s.number << ": " << s.what << Qt::endl;
        });
        LocalDatabase::close();
    } catch (const Error& e) {
        err << e.text() << Qt::endl;
        rc = ExitFailed;
    }
    // values are checked as they are read, so the warnings come last
    reportSettingsProblems(err);
    return rc;
}

const QList<Command>& commands()
{
    // Built on the first call and kept for the life of the process, which lets find hand out
    // pointers into it.
    static const QList<Command> list = {
        {{QStringLiteral("contacts"), QStringLiteral("sync")}, QStringLiteral("contacts sync"),
         QStringLiteral("copy the WeCom directory into the local database; prints the departments and members"),
         ContactsSyncCommand},
        {{QStringLiteral("db"), QStringLiteral("upgrade")}, QStringLiteral("db upgrade"),
         QStringLiteral("create or upgrade the local database; prints one line per step applied"), dbUpgrade},
        {{QStringLiteral("remote"), QStringLiteral("probe")}, QStringLiteral("remote probe --host H [--port P]"),
         QStringLiteral("ask the company server whether it serves (command 0); prints OK"), RemoteProbeCommand},
        {{QStringLiteral("remote"), QStringLiteral("query")}, QStringLiteral("remote query --host H [--port P] SQL"),
         QStringLiteral("run a query on the company server; prints tab-separated rows"), RemoteQueryCommand},
        {{QStringLiteral("remote"), QStringLiteral("exec")}, QStringLiteral("remote exec --host H [--port P] SQL"),
         QStringLiteral("run a statement batch on the company server; prints the integer answer"), RemoteExecCommand},
        {{QStringLiteral("send")}, QStringLiteral("send --scheme NAME|ID [--message ID] [--batch] [--yes]"),
         QStringLiteral("send a scheme's message to its ticked pending recipients; prints name<TAB>result"), SendCommand},
        {{QStringLiteral("sheet"), QStringLiteral("dump")}, QStringLiteral("sheet dump FILE"),
         QStringLiteral("print the active sheet of a .xlsx or .xls file as the wizards read it: "
                        "REF<TAB>VALUE<TAB>FORMAT per cell"),
         SheetDumpCommand},
        {{QStringLiteral("wecom"), QStringLiteral("token")}, QStringLiteral("wecom token"),
         QStringLiteral("fetch a WeCom token with the stored company id and secret; prints its lifetime and "
                        "the applications"),
         WeComTokenCommand},
    };
    return list;
}

// Matches a command's words against the start of the command line. For "remote query --host H" it
// returns the "remote query" entry and sets used to 2, leaving "--host H" as arguments. On no
// match it returns null and leaves used as it was.
const Command* find(const QStringList& words, qsizetype* used)
{
    // The first match wins, so an entry whose words begin another entry's words would have to come
    // after the longer one.
    for (const Command& c : commands()) {
        if (words.size() >= c.words.size() && words.mid(0, c.words.size()) == c.words) {
            *used = c.words.size();
            return &c;
        }
    }
    return nullptr;
}

} // namespace

QString UsageText()
{
    QString s;
    QTextStream t(&s);
    t << "Usage: tulvex [--data-dir DIR] [COMMAND ...]\n"
         "\n"
         "Without a command the desktop program starts.\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR   data folder (default: $TULVEX_HOME, else ~/.local/share/tulvex)\n"
         "  --help, -h       show this text\n"
         "  --version, -v    show the version\n"
         "\n"
         "Commands:\n";
    // Padding to 16 fills short usages, so "db upgrade" gets 6 spaces; longer ones are not cut and
    // push their summary to the right.
    for (const Command& c : commands())
        t << "  " << c.usage.leftJustified(16) << "  " << c.summary << "\n";
    return s;
}

bool IsHeadless(const QStringList& words)
{
    // An unknown word counts as well, so a mistyped command reaches the error in RunCommand and
    // does not start the desktop program.
    return !words.isEmpty();
}

bool NeedsGui(const QStringList& words)
{
    // send renders text pictures, which needs fonts and painting
    return !words.isEmpty() && words.first() == QLatin1String("send");
}

QString CommandName(const QStringList& words)
{
    qsizetype used = 0;
    const Command* c = find(words, &used);
    return c ? c->words.join(QLatin1Char(' ')) : QStringLiteral("unknown command");
}

int UsageError(QTextStream& err, const QString& command, const QString& why)
{
    err << "tulvex " << command << ": " << why << '\n';
    // The name must equal the table words joined by one space, as in "remote probe"; with any
    // other text just the reason is printed, without a usage line.
    for (const Command& c : commands())
        if (c.words.join(QLatin1Char(' ')) == command)
            err << "Usage: tulvex " << c.usage << '\n';
    err.flush();
    return ExitUsage;
}

int RunCommand(const Invocation& inv, QTextStream& out, QTextStream& err)
{
    qsizetype used = 0;
    const Command* c = find(inv.words, &used);
    if (!c) {
        err << "tulvex: unknown command \"" << inv.words.join(QLatin1Char(' ')) << "\"\n\n" << UsageText();
        err.flush();
        return ExitUsage;
    }
    // The handler sees its own arguments alone: for "sheet dump a.xlsx", used is 2 and the list
    // passed is "a.xlsx".
    return c->run(inv, inv.words.mid(used), out, err);
}

} // namespace tulvex::cli
