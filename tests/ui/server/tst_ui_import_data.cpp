// The bulk import window opened from the data centre, used as a person against
// tulvex-peer's demonstration data: a tab file mixing UTF-8 and code page 936
// lines, a row refused by the checks (nothing sent), the batch tool mending it,
// the import storing every row with its owner, and the blank-line format of
// public data.
#include "ServerWindowSteps.h"

#include "codecs/Gbk.h"
#include "common/AppContext.h"
#include "server/BulkImport.h"
#include "server/remote/Remote.h"
#include "store/Parameters.h"
#include "store/Text.h"
#include "ui/compose/Choosers.h"
#include "ui/server/DataCentre.h"
#include "ui/server/ImportCorpData.h"
#include "ui/server/ServerSession.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {

// Writes the bytes exactly as given. The file is not opened in text mode, so line ends and mixed
// encodings reach the import unchanged on every platform.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// The entry of a tool button's menu (or of one of its submenus) with this text,
// when it is shown and enabled; the entry is then chosen. (Opening the menus
// themselves offscreen on the loaded shared machine did not always work in time.)
bool chooseEntry(QToolButton* button, const QString& text)
{
    // A person could not open the menu of a hidden or disabled button, so this counts as not
    // found.
    if (!button->isVisible() || !button->isEnabled() || !button->menu())
        return false;
    // The menus form a queue: submenus go to the end and are searched after the entries of the
    // current one. The first matching entry wins.
    QList<QMenu*> menus{button->menu()};
    while (!menus.isEmpty()) {
        QMenu* m = menus.takeFirst();
        for (QAction* a : m->actions()) {
            // An entry that opens a submenu is only searched, and its own text is not compared.
            if (a->menu())
                menus << a->menu();
            else if (a->text() == text && a->isVisible() && a->isEnabled()) {
                // Runs the connected slots directly, so a window the entry opens can be checked as
                // soon as this function returns.
                a->trigger();
                return true;
            }
        }
    }
    // False is also a wanted result: the test uses it to show that a format is not offered.
    return false;
}

} // namespace

// The peer is started once for the class. The test drives the windows and compares the outcome
// with direct queries to that peer.
class TestUiImportData : public QObject {
    Q_OBJECT

    const std::unique_ptr<PeerFixture> peer_ = StartDemoPeer();

private slots:
    // The steps build on each other: the same three rows are loaded, refused, mended and stored,
    // then the same window is opened again for public data. The prompter is emptied between steps
    // so that each comparison sees only its own messages.
    void importFromFiles()
    {
        SignedInWindow h(*peer_, ServerMode);
        TfrmZIZeviCentre* centre = h.open(QStringLiteral("业务数据中心"), &ServerSession::dataCentre);
        QVERIFY(centre);
        QSignalSpy shown(centre, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);

        // The directory and the files in it are deleted when this goes out of scope, so it has to
        // live as long as the imports that read them.
        QTemporaryDir dir;
        // The header comes from the import code itself, so the file follows the template. It is
        // not counted as a record.
        const QByteArray header = (ImportTemplateHeader(PersonalData) + QStringLiteral("\r\n")).toUtf8();
        // The fields are start, expiry, keyword, title, user ID, user name and content. The first
        // row gives only the owner's name, the second an ID in capitals and a month 13, the third
        // a date without a time. The extra line end after the second row makes the empty line.
        const QString tabs = writeFile(
            dir, QStringLiteral("personal.txt"),
            header + QStringLiteral("2024-03-01 08:00:00\t\tgz\t工资\t\t张三\t{姓名}您好\r\n").toUtf8()
                + ToGbk(QStringLiteral("2024-13-01 00:00:00\t2024-12-31\tgz\t考勤\tLISI\t\t本月考勤\r\n")) + "\r\n"
                + QStringLiteral("2024-03-02\t\tbx\t报销\twangwu\t\t报销进度\r\n").toUtf8());
        // The chooser below captures this by reference, so assigning another path later is enough
        // to have the next file chosen.
        QString chosen = tabs;
        // The guard copies the old chooser before it is replaced, so it has to stand above the
        // next line. It also runs when a failed check leaves the test early.
        const auto restore = qScopeGuard([old = Choosers().openFiles] { Choosers().openFiles = old; });
        Choosers().openFiles = [&](QWidget*, const QString&, bool) { return QStringList{chosen}; };

        QVERIFY(chooseEntry(test::find<QToolButton>(centre, QStringLiteral("_ImportData")), QStringLiteral("导入个人数据")));
        TfrmImportCorpData* w = centre->importWindow();
        QVERIFY(w && w->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("导入数据-个人数据"));
        QCOMPARE(w->list()->columnCount(), 9);
        QVERIFY(!chooseEntry(test::find<QToolButton>(w, QStringLiteral("_SelectFile")),
                             QStringLiteral("选择文件...   (以空行分隔)")));   // public data only
        // Both spies stay attached for the whole test, so the second file brings the loaded count
        // to 2, not to 1.
        QSignalSpy loaded(w, &TfrmImportCorpData::fileLoaded);
        QSignalSpy ended(w, &TfrmImportCorpData::importEnded);
        auto* select = test::find<QToolButton>(w, QStringLiteral("_SelectFile"));
        auto* status = test::find<QLabel>(w, QStringLiteral("_StatusBar"));

        // a tab file: the empty line adds nothing; the code page 936 line reads as Chinese
        h.prompter.script({PromptAnswer::Yes});
        QVERIFY(chooseEntry(select, QStringLiteral("选择文件...   (以制表符分隔)")));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, Slow);
        // The file has five lines after splitting off the last line end: a header, three rows and
        // an empty one. Only the three rows count.
        QCOMPARE(h.prompter.texts(), QStringList({"是否要处理?", "完成处理，请确认.共处理 3 条记录"}));
        QCOMPARE(status->text(), QStringLiteral(" 共 3 条记录"));
        // rowAt counts from 0, so this is the second row, the one written in code page 936.
        QCOMPARE(w->rowAt(1).title, QStringLiteral("考勤"));
        // Loading does not check dates: the row with month 13 is ready until the import is
        // started.
        QCOMPARE(w->rowAt(1).status, QStringLiteral("状态:就绪"));
        MainWindowHarness::shot(w, "server_import_data");
        h.prompter.clear();

        // the month 13 row stops the checks; the row before passed; nothing is sent
        const qint64 before = scalar(QStringLiteral("select count(*) from CorpData"));
        // The answer is scripted before the click. The row count taken just above is compared
        // again once the checks have stopped.
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_ImportData")));
        QCOMPARE(h.prompter.texts().last(), QStringLiteral("\"有效开始时间\" 日期格式不正确."));
        QCOMPARE(w->rowAt(0).status, QStringLiteral("状态: 通过校验"));
        // The file gave only the name 张三 for this row, so the check has filled in the user ID from
        // it.
        QCOMPARE(w->rowAt(0).userId, QStringLiteral("zhangsan"));
        QCOMPARE(w->rowAt(1).status, QStringLiteral("状态:[ERROR] \"有效开始时间\" 日期格式不正确."));
        // The refused row is marked in red and selected, so that a person finds it in a long list.
        QCOMPARE(w->list()->topLevelItem(1)->foreground(1).color(), QColor(Qt::red));
        QCOMPARE(w->list()->selectedItems().value(0), w->list()->topLevelItem(1));
        QCOMPARE(scalar(QStringLiteral("select count(*) from CorpData")), before);
        h.prompter.clear();

        // the batch tool sets the start time of every checked row
        CLICK_AS_PERSON(test::find<QCheckBox>(w, QStringLiteral("_chk1")));
        auto* start = test::find<QLineEdit>(w, QStringLiteral("_StartTime"));
        // The field is emptied first so that the typed time is its whole content.
        start->clear();
        TYPE_AS_PERSON(start, QStringLiteral("2024-04-01 09:00:00"));
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QWidget>(w, QStringLiteral("RzToolButton2")));
        QCOMPARE(h.prompter.texts().last(), QStringLiteral("完成处理，请确认. 共 3 条记录)"));
        QCOMPARE(w->rowAt(1).start, QStringLiteral("2024-04-01 09:00:00"));
        // Changing a row takes away its error and makes it ready again, so the next import has to
        // check it anew.
        QCOMPARE(w->rowAt(1).status, QStringLiteral("状态:就绪"));
        // Only the field that was ticked is written. The keyword keeps its value from the file.
        QCOMPARE(w->rowAt(1).keyword, QStringLiteral("gz"));
        h.prompter.clear();

        // the import: three rows stored with their owners, the list emptied
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_ImportData")));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Slow);
        QCOMPARE(h.prompter.texts(), QStringList({"是否要开始正式导入数据? \r\n共 3 条记录", "完成导入，请确认.共 3 条记录"}));
        QCOMPARE(w->list()->topLevelItemCount(), 0);
        QCOMPARE(status->text(), QStringLiteral(" 共 0 条记录"));
        // The batch tool gave all three rows the same start time, so the query can use it with the
        // titles and keywords to find just these records.
        Dataset d = RemoteQuery(QStringLiteral("select title,UserID,DataTag,AgentID,ExpireTime from CorpData where "
                                               "CreateTime>0 and title in ('工资','考勤','报销') and Keyword in ('gz','bx') "
                                               "and StartTime=") + QString::number(UnixSeconds(QDateTime(QDate(2024, 4, 1), QTime(9, 0))))
                                + QStringLiteral(" order by title"));
        QCOMPARE(d.recordCount(), 3);
        // Each record becomes one line of title, owner, kind, application and expiry, which lets
        // one comparison cover all of them.
        QStringList got;
        for (d.first(); !d.eof(); d.next())
            got << d.asText(0) + QLatin1Char('|') + d.asText(1) + QLatin1Char('|') + d.asText(2) + QLatin1Char('|')
                       + d.asText(3) + QLatin1Char('|') + d.asText(4);
        // An expiry given as a date alone is stored as midnight at the start of that day.
        const QString yearEnd = QString::number(UnixSeconds(QDateTime(QDate(2024, 12, 31), QTime(0, 0))));
        // An empty expiry is stored as 0, and LISI from the file has become lisi. The order by
        // title follows the code points: 工 is 5DE5, 报 is 62A5, 考 is 8003.
        QCOMPARE(got, QStringList({QStringLiteral("工资|zhangsan|7820|1000002|0"), QStringLiteral("报销|wangwu|7820|1000002|0"),
                                   QStringLiteral("考勤|lisi|7820|1000002|") + yearEnd}));
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_Close")));
        QVERIFY(!w->isVisible());

        // public data: seven columns, the blank-line format
        chosen = writeFile(dir, QStringLiteral("public.txt"), QByteArray("A\r\nB\r\n\r\n\r\nC\r\n"));
        // The chooser already returns the public file here, because the path was changed just
        // above.
        QVERIFY(chooseEntry(test::find<QToolButton>(centre, QStringLiteral("_ImportData")), QStringLiteral("导入公共数据")));
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(w->list()->columnCount(), 7);
        h.prompter.script({PromptAnswer::Yes});
        QVERIFY(chooseEntry(select, QStringLiteral("选择文件...   (以空行分隔)")));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, Slow);
        // A and B stand on neighbouring lines and form one record, and C forms the second. The two
        // empty lines in a row separate them without adding an empty record.
        QCOMPARE(w->list()->topLevelItemCount(), 2);
        // The line break inside a record is kept, while the one that ends it is dropped.
        QCOMPARE(w->rowAt(0).content, QStringLiteral("A\r\nB"));
        QCOMPARE(w->rowAt(1).content, QStringLiteral("C"));
        // The shown number counts from 1, while rowAt counts from 0.
        QCOMPARE(w->rowAt(1).no, 2);
        // This format carries only the content, so the start time stays empty.
        QCOMPARE(w->rowAt(1).start, QString());
    }
};

QTEST_MAIN(TestUiImportData)
#include "tst_ui_import_data.moc"
