#include "cli/Commands.h"
#include "common/AppContext.h"
#include "ui/app/Desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

struct Parsed {
    QString dataDir;
    QStringList words;
    bool help = false;
    bool version = false;
    QString error;
};

// Global options may stand anywhere; everything else is the command and its arguments.
Parsed parse(int argc, char** argv)
{
    Parsed p;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--data-dir")) {
            if (i + 1 >= argc) {
                p.error = QStringLiteral("--data-dir needs a folder");
                return p;
            }
            p.dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            p.dataDir = a.mid(11);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            p.help = true;
        } else if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
            p.version = true;
        } else {
            p.words << a;
        }
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    const Parsed p = parse(argc, argv);
    if (!p.error.isEmpty()) {
        std::fprintf(stderr, "tulvex: %s\n", qPrintable(p.error));
        return 2;
    }
    if (p.help || p.version) {
        QTextStream out(stdout);
        if (p.version)
            out << "tulvex " << tulvex::App().VersionText << Qt::endl;
        else
            out << tulvex::cli::UsageText();
        return 0;
    }
    const QString dataDir = tulvex::ResolveDataFolder(p.dataDir);
    if (tulvex::cli::IsHeadless(p.words)) {
        std::unique_ptr<QCoreApplication> app;
        if (tulvex::cli::NeedsGui(p.words)) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app = std::make_unique<QGuiApplication>(argc, argv);
        } else {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        QTextStream out(stdout);
        QTextStream err(stderr);
        return tulvex::cli::RunCommand({dataDir, p.words}, out, err);
    }
    return tulvex::ui::RunDesktop(argc, argv, dataDir);
}
