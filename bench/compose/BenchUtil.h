#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

inline double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A positive whole number from the environment (a smaller run while
// profiling), else the default the figures are meant for.
inline int countFromEnv(const char* variable, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return ok && n > 0 ? n : fallback;
}

// The best of `rounds` runs of a Python anchor script that prints the seconds
// it took; -1 (after saying why on standard error) when a run failed.
inline double bestPythonSeconds(const QStringList& scriptAndArgs, int rounds)
{
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        QProcess py;
        py.start(QStringLiteral("python3"), scriptAndArgs);
        if (!py.waitForFinished(600000) || py.exitCode() != 0) {
            std::fprintf(stderr, "python anchor failed: %s\n", py.readAllStandardError().constData());
            return -1;
        }
        const double s = py.readAllStandardOutput().trimmed().toDouble();
        best = round == 0 ? s : std::min(best, s);
    }
    return best;
}

// Peak resident memory of this process, in MiB.
inline double peakRssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(text);
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

inline void print(const char* name, double value)
{
    std::printf("%s: %.4g\n", name, value);
}

} // namespace bench
