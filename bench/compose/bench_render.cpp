// Renders one list-style text picture of 30 lines, against encoding a JPEG of
// the same size alone.
#include "BenchUtil.h"

#include "compose/TextPicture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come first;
    // it lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("项目%1:%2.00\r\n").arg(i + 1).arg(1000 + i * 37);
    text.chop(2);
    const QString target = dir.filePath(QStringLiteral("pic.jpg"));
    tulvex::RenderTextPicture(0, QStringLiteral("工资条"), text, QImage(), target);   // warm up fonts

    constexpr int Rounds = 20;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i)
        if (tulvex::RenderTextPicture(0, QStringLiteral("工资条"), text, QImage(), target).isEmpty())
            return 1;
    // The mean over the rounds, not the best: 0.5 s for 20 rounds gives 25 ms.
    const double renderMs = bench::seconds(t0) * 1000.0 / Rounds;

    // the anchor encodes the same picture, already drawn
    const QImage plain = QImage(target).convertToFormat(QImage::Format_RGB32);
    const QString other = dir.filePath(QStringLiteral("plain.jpg"));
    // The clock restarts after the picture has been read back and converted, so the anchor's time
    // holds just the encoding and the file write.
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i)
        plain.save(other, "JPG", 100);
    const double jpegMs = bench::seconds(t0) * 1000.0 / Rounds;

    bench::print("render_ms", renderMs);
    bench::print("jpeg_only_ms", jpegMs);
    bench::print("render_ratio", renderMs / jpegMs);
    return 0;
}
