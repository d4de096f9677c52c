/*
 * Checks how a title and text are laid out and rendered as a JPEG. LayoutTextPicture gives line
 * cuts, positions and height without drawing, and RenderTextPicture writes the file and returns
 * its path, or an empty string when nothing was written. The render test lays out the same text
 * again and uses those numbers to find the pixels to look at, so both functions must agree.
 * Expected positions are written in terms of the line height th, because it depends on the fonts
 * of the machine.
 */
#include "compose/TextPicture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;

namespace {

// JPEG compression shifts colours slightly, so each channel may be off by the tolerance instead of
// having to match exactly.
bool near(QRgb a, QColor b, int tolerance = 24)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
           && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

class TestTextPicture : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void titleIsCutIntoCentredLinesOf17()
    {
        const QString title = QString("标").repeated(40);
        const TextPictureLayout l = LayoutTextPicture(0, title, "x");
        QCOMPARE(l.titleLines.size(), 3);
        QCOMPARE(l.titleLines[0].size(), 17);
        QCOMPARE(l.titleLines[1].size(), 17);
        QCOMPARE(l.titleLines[2].size(), 6);
        QVERIFY(l.th > 10);
        // The first line starts at 5, and line i after it at i * th + 2. With a th of 20 that
        // gives 5, 22 and 42.
        QCOMPARE(l.titleY, QList<int>({5, l.th + 2, 2 * l.th + 2}));
    }

    void listStyleRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("right");
        // A single line has no label and value to split, so 20 characters become rows of 17 and 3
        // and the right column stays an empty list.
        QTest::newRow("one line is cut into rows of 17") << QString("字").repeated(20)
                                                         << QStringList{QString("字").repeated(17), "字字字"}
                                                         << QStringList{};
        // Each line is split at its first colon and both parts are trimmed, so 金额:1:2 keeps 1:2 as
        // its value. A line without a colon gets an empty value, which keeps both columns equally
        // long.
        QTest::newRow("label and value, a line without colon")
            << "姓名: 张三 \r\n备注\r\n金额:1:2" << QStringList{"姓名", "备注", "金额"} << QStringList{"张三", "", "1:2"};
        QTest::newRow("line feeds alone") << "a:1\nb:2" << QStringList{"a", "b"} << QStringList{"1", "2"};
    }
    void listStyleRows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, left);
        QFETCH(QStringList, right);
        const TextPictureLayout l = LayoutTextPicture(0, "标题", text);
        QCOMPARE(l.leftItems, left);
        QCOMPARE(l.rightItems, right);
        // one rule above each row and one below the last
        QCOMPARE(l.ruleY.size(), left.size() + 1);
        // Two rows under a one-line title, with a th of 20, give rules at 22, 42 and 62 and a
        // height of 82.
        for (int i = 0; i < l.ruleY.size(); ++i)
            QCOMPARE(l.ruleY[i], 2 + (i + 1) * l.th);
        QCOMPARE(l.height, l.th + (int(left.size()) + 1) * l.th + 2);
    }

    void bodyStyleHeightIsTitlePlusWrappedText()
    {
        const TextPictureLayout shortText = LayoutTextPicture(1, "标题", "一行字");
        QCOMPARE(shortText.bodyTop, shortText.th);
        QCOMPARE(shortText.height, shortText.bodyTop + shortText.bodyHeight);
        QVERIFY(shortText.bodyHeight > 0 && shortText.bodyHeight < 2 * shortText.th);

        const TextPictureLayout longText = LayoutTextPicture(1, "标题", QString("很长的正文内容").repeated(40));
        // 280 characters need many lines, so the height has to follow the wrapping.
        QVERIFY(longText.bodyHeight > 5 * shortText.bodyHeight);
        QCOMPARE(longText.height, longText.bodyTop + longText.bodyHeight);

        // a run without break opportunities still wraps inside the width
        const TextPictureLayout run = LayoutTextPicture(1, "", QString("x").repeated(400));
        QVERIFY(run.bodyHeight > 3 * shortText.bodyHeight);

        // line breaks count
        const TextPictureLayout three = LayoutTextPicture(1, "", "a\r\nb\r\nc");
        // Two pixels of slack, so the three lines need not measure exactly three times one line.
        QVERIFY(three.bodyHeight >= 3 * LayoutTextPicture(1, "", "a").bodyHeight - 2);
    }

    void rendersAJpegOfTheLaidOutSize_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("list") << 0;
        QTest::newRow("body") << 1;
    }
    void rendersAJpegOfTheLaidOutSize()
    {
        QFETCH(int, style);
        const QString text = "姓名:张三\r\n部门:销售\r\n工资:5000.00";
        // The folder sub does not exist before the first render, so RenderTextPicture has to
        // create it.
        const QString target = dir.filePath(QString("sub/pic%1.jpg").arg(style));
        QCOMPARE(RenderTextPicture(style, "工资条", text, QImage(), target), target);
        QImage image(target);
        QVERIFY(!image.isNull());
        // Set TULVEX_SCREENSHOTS to a folder to keep the pictures for viewing; the checks do not
        // depend on it.
        if (const QString shots = qEnvironmentVariable("TULVEX_SCREENSHOTS"); !shots.isEmpty()) {
            QDir().mkpath(shots);
            image.save(QDir(shots).filePath(QString("text-picture-style%1.png").arg(style)));
        }
        const TextPictureLayout l = LayoutTextPicture(style, "工资条", text);
        QCOMPARE(image.width(), 320);
        QCOMPARE(image.height(), l.height);
        if (style == 0) {
            // the rules are drawn across the whole width, in their grey
            QVERIFY(near(image.pixel(319, l.ruleY[0]), QColor(212, 208, 200)));
            QVERIFY(near(image.pixel(200, l.ruleY.last()), QColor(212, 208, 200)));
            // The pixel just below the rule is white again: the rule is one pixel thick.
            QVERIFY(near(image.pixel(160, l.ruleY[0] + 1), Qt::white));
        }
        // some ink where the title is
        bool ink = false;
        // The title is centred in 320 pixels, so its strokes fall around x = 160. One dark pixel
        // is enough, and both loops stop there.
        for (int x = 100; x < 220 && !ink; ++x)
            for (int y = 5; y < 5 + l.th && !ink; ++y)
                ink = qGray(image.pixel(x, y)) < 100;
        QVERIFY(ink);
    }

    void backgroundShowsThrough()
    {
        // Larger than the usual 320 pixel width, so the size check further down can tell a picture
        // that takes over the background's size.
        QImage bg(400, 600, QImage::Format_RGB32);
        bg.fill(QColor(0, 0, 200));
        const QString target = dir.filePath("bg.jpg");
        QCOMPARE(RenderTextPicture(0, "", "a:b", bg, target), target);
        const QImage image(target);
        QVERIFY(near(image.pixel(2, 2), QColor(0, 0, 200)));

        // another style draws nothing over the background
        const QString plain = dir.filePath("plain.jpg");
        QCOMPARE(RenderTextPicture(7, "title", "text", bg, plain), plain);
        QCOMPARE(QImage(plain).size(), bg.size());
        // With neither a known style nor a background there is nothing to draw, so the path comes
        // back empty.
        QCOMPARE(RenderTextPicture(7, "title", "text", QImage(), dir.filePath("none.jpg")), QString());
    }

    void nothingIsWrittenForEmptyTextOrBadTarget()
    {
        QCOMPARE(RenderTextPicture(0, "title", "", QImage(), dir.filePath("empty.jpg")), QString());
        QVERIFY(!QFile::exists(dir.filePath("empty.jpg")));
        QFile blocker(dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The parent of the target is a regular file, so the folder cannot be made and the write
        // fails on any platform.
        QCOMPARE(RenderTextPicture(0, "title", "x", QImage(), dir.filePath("blocker/pic.jpg")), QString());
        // a single blank renders a title-only picture
        QCOMPARE(RenderTextPicture(0, "标题", " ", QImage(), dir.filePath("blank.jpg")), dir.filePath("blank.jpg"));
    }
};

// Measuring and drawing text needs Qt's fonts, and those need a GUI application object, so the
// guiless main will not do here.
QTEST_MAIN(TestTextPicture)
#include "tst_text_picture.moc"
