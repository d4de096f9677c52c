/*
 * Prints one spreadsheet file's active sheet as text; anything but exactly one non-option argument
 * ends in a usage error, and a read failure goes to the error stream with ExitFailed.
 */
#include "cli/SheetCommand.h"

#include "common/Error.h"
#include "sheets/Sheet.h"

namespace tulvex::cli {

int SheetDumpCommand(const Invocation&, const QStringList& args, QTextStream& out, QTextStream& err)
{
    const QString command = QStringLiteral("sheet dump");
    if (args.isEmpty())
        return UsageError(err, command, QStringLiteral("FILE is required"));
    // Tested before the argument count, so "--x a b" is reported as an unknown option and not as
    // an unexpected argument.
    if (args.first().startsWith(QLatin1String("--")))
        return UsageError(err, command, QStringLiteral("unknown option \"%1\"").arg(args.first()));
    if (args.size() > 1)
        return UsageError(err, command, QStringLiteral("unexpected argument \"%1\"").arg(args[1]));
    try {
        // the whole text is made before anything is written, so a failure prints nothing
        const QByteArray text = sheets::DumpText(sheets::ReadActiveSheet(args.first()));
        out << QString::fromUtf8(text);
        out.flush();
        return ExitOk;
    } catch (const Error& e) {
        err << e.text() << Qt::endl;
        return ExitFailed;
    }
}

} // namespace tulvex::cli
