/*
 * Checks the text side of the send preview: filling a recipient's name and extra content into held
 * texts, picking attachment paths out of extra content, and wording a file size. The tests share
 * no state, so they can run in any order. Only the attachment test touches the disk, because a
 * path counts only when a file is there.
 */
#include "compose/Preview.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void personalisesEveryHeldTextAndRestores()
    {
        HeldTexts held;
        held.content = "您好{收信人名称}:{附加消息内容}";
        held.title = "{收信人名称}的工资条";
        held.description = "{部门}";
        held.url = "https://example.invalid/?u={收信人名称}";
        held.author = "{附加消息内容}";
        held.sourceUrl = "plain";
        // Copy taken before the calls, so the last comparison can show that PersonaliseHeld fills
        // a copy and leaves its argument alone.
        const HeldTexts before = held;

        const HeldTexts none = PersonaliseHeld(held, "张三", "");
        QCOMPARE(none.content, QStringLiteral("您好张三:"));
        QCOMPARE(none.title, QStringLiteral("张三的工资条"));
        // Without a field list a custom keyword stays in the text, braces included.
        QCOMPARE(none.description, QStringLiteral("{部门}"));

        const HeldTexts plain = PersonaliseHeld(held, "张三", "本月奖金");
        QCOMPARE(plain.content, QStringLiteral("您好张三:本月奖金"));
        QCOMPARE(plain.author, QStringLiteral("本月奖金"));

        // a field list is never shown itself; it fills the custom keywords
        const HeldTexts fields = PersonaliseHeld(held, "张三", "{部门}销售{/}{工资}5000");
        QCOMPARE(fields.content, QStringLiteral("您好张三:"));
        QCOMPARE(fields.description, QStringLiteral("销售"));
        QCOMPARE(fields.author, QString());
        QCOMPARE(fields.url, QStringLiteral("https://example.invalid/?u=张三"));
        QCOMPARE(held, before);   // the held texts stay as written
    }

    void attachmentsThatExist()
    {
        QTemporaryDir dir;
        auto touch = [&](const QString& name) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        };
        touch("a.jpg");
        touch("b.pdf");
        // Four tagged paths in one text: an image that exists, an image that is missing, a file,
        // and a directory tagged as an image, which must not count as a file. The breaks mix \r\n
        // and \n on purpose.
        const QString extra = "<image>" + dir.filePath("a.jpg") + "</image>\r\n<image>" + dir.filePath("gone.jpg")
                              + "</image>\r\n<file>" + dir.filePath("b.pdf") + "</file>\nother line\r\n<image>"
                              + dir.path() + "</image>";
        QCOMPARE(ExtraAttachments(extra, true), QStringList({dir.filePath("a.jpg")}));
        QCOMPARE(ExtraAttachments(extra, false), QStringList({dir.filePath("b.pdf")}));
        QCOMPARE(ExtraAttachments("", true), QStringList());
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "(0.00KB)";
        QTest::newRow("kilobytes") << qint64(1536) << "(1.50KB)";
        // 1048575 / 1024 is 1023.999, which rounds to 1024.00: the unit is chosen from the byte
        // count, before rounding.
        QTest::newRow("just below a megabyte") << qint64(1048575) << "(1024.00KB)";
        QTest::newRow("megabytes") << qint64(1572864) << "(1.50MB)";
    }
    void sizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileSizeText(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
