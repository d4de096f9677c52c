/*
 * Exercises the rules behind the main window without opening one: menu tree, captions, tips,
 * opening attachments, closing, login password, picture wizard and upgrade program. Most checks
 * are tables: a slot ending in _data declares columns and rows, and Qt Test then runs the slot of
 * the same name once per row, which reads its values with QFETCH. Tests that need files or a
 * database create their own TempDataDir, so no slot depends on what another left behind. Dialog
 * answers are scripted and network replies come from servers on the local machine.
 */
#include "ScriptedPrompter.h"
#include "SilentHost.h"
#include "TempDataDir.h"

#include "app/LoginPassword.h"
#include "app/NavTree.h"
#include "app/Shell.h"
#include "store/Sql.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <httplib.h>
#include <thread>

using namespace tulvex;

namespace {

// "NM/UpperNM" items in row order.
QList<MenuRow> rowsOf(const QString& layout)
{
    // "1310/1300" becomes a row with NM 1310, UpperNM 1300 and the caption "row1310". The members
    // not set here keep the defaults of MenuRow. An item without a slash would get UpperNM 0,
    // because toInt() returns 0 for an empty section.
    QList<MenuRow> rows;
    // Without SkipEmptyParts an empty layout would split into one empty item and yield a row 0/0,
    // so the "no rows" case would not test an empty list.
    for (const QString& item : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        MenuRow r;
        r.NM = item.section(QLatin1Char('/'), 0, 0).toInt();
        r.UpperNM = item.section(QLatin1Char('/'), 1, 1).toInt();
        r.Caption = QStringLiteral("row") + QString::number(r.NM);
        rows << r;
    }
    return rows;
}

// "0[1100,1200[5]],10": numbers, children in brackets.
QString shape(const QList<NavNode>& nodes)
{
    // Recurses depth first and adds brackets only below a node with children, so order and nesting
    // are both compared through one string. Node 1300 with two leaves becomes "1300[1310,1320]".
    QStringList parts;
    for (const NavNode& n : nodes)
        parts << QString::number(n.data.NM) + (n.children.isEmpty() ? QString() : "[" + shape(n.children) + "]");
    return parts.join(QLatin1Char(','));
}

} // namespace

// Qt Test finds the private slots through the meta object and runs them in declaration order. A
// new table test needs both slots, with column names and types that match the QFETCH lines.
class TestShellRules : public QObject {
    Q_OBJECT
private slots:
    void treeShape_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("expected");
        // A parent of -1 marks a top row. 10 comes before 0 in the result because the rows say so:
        // siblings are not sorted by number.
        QTest::newRow("children keep row order") << "10/-1 0/-1 1100/0 1200/0 1300/0 1310/1300 1320/1300 9000/0"
                                                 << "10,0[1100,1200,1300[1310,1320],9000]";
        // 1310 arrives before 1300 exists, so parents must be looked up among all rows and not
        // just those already read. It still comes first among its siblings.
        QTest::newRow("child before its parent") << "0/-1 1310/1300 1300/0 1320/1300" << "0[1300[1310,1320]]";
        QTest::newRow("missing parent stays on top") << "0/-1 1100/0 77/4242" << "0[1100],77";
        QTest::newRow("self parent stays on top") << "0/-1 7/7 8/7" << "0,7[8]";
        // Row 1 goes below 2. Putting 2 below 1 as well would close a ring that no top node
        // reaches, so 2 stays on top and both rows remain visible.
        QTest::newRow("two-row cycle") << "0/-1 1/2 2/1" << "0,2[1]";
        // 1 goes below 2 and 2 below 3; 3 below 1 would close the ring, so 3 becomes the top node.
        // Row 4 is outside the ring and simply follows 2 as a child of 3.
        QTest::newRow("three-row cycle") << "1/2 2/3 3/1 4/3" << "3[2[1],4]";
        QTest::newRow("no rows") << "" << "";
    }
    void treeShape()
    {
        QFETCH(QString, rows);
        QFETCH(QString, expected);
        QCOMPARE(shape(BuildNavTree(rowsOf(rows), "root")), expected);
    }

    void treeCaptionsAndRecords()
    {
        // Row 0 takes the title passed to BuildNavTree in place of its own caption. The child's
        // caption is trimmed and prefixed with its number, so 1310 and "  Excel  " give "1310
        // Excel"; the remark is trimmed too, while the image indexes pass through unchanged.
        MenuRow root{0, -1, "ignored", 0, 0, false, ""};
        MenuRow shown{1310, 0, "  Excel  ", 80, 81, true, "  note "};
        const QList<NavNode> forest = BuildNavTree({root, shown}, "Tulvex 6.7.6.5");
        QCOMPARE(forest.size(), 1);
        QCOMPARE(forest[0].data.Caption, "Tulvex 6.7.6.5");
        const STRUMENU_NODE_DATA& d = forest[0].children.at(0).data;
        QCOMPARE(d.Caption, "1310 Excel");
        QCOMPARE(d.Remark, "note");
        QCOMPARE(d.ImageIndex, 80);
        QCOMPARE(d.StateImageIndex, 81);
        QCOMPARE(d.UpperNM, 0);
    }

    // Deleted rows and rows of other menus are not read; their children stay on top.
    void loadSkipsDeletedAndForeignRows()
    {
        // The numbers other than 501 in the expected tree come from rows the opened database
        // already holds, so a change to that seeded menu changes this string as well. 500 is
        // marked deleted, which leaves 501 without a parent, and 502 has another CodeID.
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        ExecSQL(db, "Insert Into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,OrderID) Values (5,500,0,'gone',3,5000)");
        ExecSQL(db, "Insert Into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,OrderID) Values (5,501,500,'orphan',3,5001)");
        ExecSQL(db, "Insert Into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,OrderID) Values (7,502,0,'other',3,5002)");
        ExecSQL(db, "Update _MainMenu Set IsDel=1 Where NM=500");
        const QString tree = shape(BuildNavTree(LoadMenuRows(db), "root"));
        QCOMPARE(tree, "10,0[1100,1200,1300[1310,1320,1330,1340],9000,9001],501");
    }

    void mainCaption_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("caption");
        QTest::newRow("6.7.6.5") << "6.7.6.5" << "Tulvex 6.7.";
        QTest::newRow("10.2.0.1") << "10.2.0.1" << "Tulvex 10.2";
        QTest::newRow("0") << "0" << "Tulvex 0";
    }
    void mainCaption()
    {
        QFETCH(QString, version);
        QFETCH(QString, caption);
        QCOMPARE(MainCaption("Tulvex", version), caption);
    }

    void tipsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("one line") << QByteArray("今日提示\n") << "今日提示" << "";
        QTest::newRow("one line, no line end") << QByteArray("only") << "only" << "";
        // The first line is the text and the rest is the hint. In the hint only <BR> makes a line
        // break; the file's own line ends vanish, which is why "second" and "third" run together.
        QTest::newRow("BR lines") << QByteArray("head\r\nfirst<BR>second\r\nthird<BR>\r\n") << "head"
                                  << "first\nsecondthird\n";
        QTest::newRow("empty file") << QByteArray() << "" << "";
    }
    void tipsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        test::TempDataDir dir;
        dir.writeFile("Tips.txt", content);
        const TipsText tips = ReadTipsFile(dir.filePath("Tips.txt"));
        // found separates an empty file, which exists and gives empty strings, from a missing one.
        QVERIFY(tips.found);
        QCOMPARE(tips.text, text);
        QCOMPARE(tips.hint, hint);
        QVERIFY(!ReadTipsFile(dir.filePath("missing.txt")).found);
    }

    // The fetch replaces the file with the reply; a failed fetch leaves it alone.
    void tipsFetch()
    {
        test::TempDataDir dir;
        const QString file = dir.filePath("Tips.txt");
        httplib::Server server;
        server.set_tcp_nodelay(true);
        server.Get("/news/Tips.asp", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("新消息\n详情<BR>见官网", "text/plain; charset=utf-8");
        });
        // Binding comes before the thread starts, so the port number is known when the address is
        // built.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        {
            TipsFetch fetch(QString("http://127.0.0.1:%1/news/Tips.asp").arg(port), file);
            // Blocks until the fetch has finished, so the file can be read afterwards.
            fetch.wait();
        }
        server.stop();
        // stop() makes listen_after_bind() return, which lets join() end. Both come before the
        // first comparison: a failing QCOMPARE returns from the slot, and destroying a thread that
        // is still joinable would terminate the program.
        serving.join();
        TipsText tips = ReadTipsFile(file);
        QCOMPARE(tips.text, "新消息");
        QCOMPARE(tips.hint, "详情\n见官网");

        {
            TipsFetch fetch(QString("http://127.0.0.1:%1/news/Tips.asp").arg(port), file);   // nobody listens now
            fetch.wait();
        }
        QCOMPARE(ReadTipsFile(file).text, "新消息");
    }

    // Only documents and pictures go to the desktop's handler, judged by type; nothing a handler would run.
    void mayOpenWithDesktop_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("runBit");
        QTest::addColumn<bool>("opens");
        const struct {
            const char* name;
            bool opens;
        } rows[] = {
            {"报告.pdf", true}, {"工资条.xlsx", true}, {"旧表.xls", true}, {"通知.docx", true}, {"旧文.doc", true},
            {"演示.pptx", true}, {"文档.odt", true}, {"说明.txt", true}, {"名单.csv", true}, {"格式.rtf", true},
            {"照片.JPG", true}, {"照片.jpeg", true}, {"图.png", true}, {"图.bmp", true}, {"动图.gif", true},
            {"run.sh", false}, {"app.jar", false}, {"setup.exe", false}, {"start.bat", false}, {"start.cmd", false},
            {"tool.py", false}, {"tool.pl", false}, {"launcher.desktop", false}, {"page.html", false},
            {"page.htm", false}, {"drawing.svg", false}, {"pack.zip", false}, {"installer.msi", false},
            {"macro.docm", false}, {"macro.xlsm", false}, {"script.js", false}, {"script.vbs", false},
            {"link.url", false}, {"short.lnk", false}, {"pkg.deb", false}, {"image.AppImage", false},
            {"no_suffix", false}, {"说明.txt.sh", false},
        };
        // These rows leave the run bit off, so the name alone decides. "照片.JPG" shows that case
        // does not matter, and "说明.txt.sh" that the last suffix counts.
        for (const auto& r : rows)
            QTest::newRow(r.name) << QString::fromUtf8(r.name) << false << r.opens;
        // The suffix would be accepted, so only the run bit can turn this answer to false.
        QTest::newRow("document with the run bit") << "报告2.pdf" << true << false;
    }
    void mayOpenWithDesktop()
    {
        QFETCH(QString, name);
        QFETCH(bool, runBit);
        QFETCH(bool, opens);
        test::TempDataDir dir;
        // The content is a shell script whatever the name, and the .pdf row still expects true:
        // the decision does not look inside the file.
        dir.writeFile(name, "#!/bin/sh\necho hi\n");
        const QString path = dir.filePath(name);
        if (runBit)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
        QCOMPARE(MayOpenWithDesktop(path), opens);
        QVERIFY(!MayOpenWithDesktop(dir.filePath("missing.pdf")));   // only existing files
    }

    // Abandoning the fetch (the program closes) does not wait for a silent host, and writes nothing later.
    void tipsFetchIsAbandoned()
    {
        test::TempDataDir dir;
        const QString file = dir.filePath("Tips.txt");
        test::SilentHost host("/Tips.asp");
        QElapsedTimer timer;
        {
            TipsFetch fetch(QString("http://127.0.0.1:%1/Tips.asp").arg(host.port()), file);
            // Waits until the request has reached the host, so that the fetch is given up while it
            // is waiting for a reply and not before it has connected.
            QTRY_VERIFY_WITH_TIMEOUT(host.asked(), 3000);
            timer.start();
        }
        // The timer started just before the scope closed, so this covers the destructor of the
        // fetch and none of the waits below. The limit is 200 ms.
        const qint64 took = timer.elapsed();
        QTest::qWait(1500);
        host.release();   // the host answers after the fetch was given up
        // Leaves time for the late reply to arrive, so that a fetch still running would have had
        // the chance to write the file.
        QTest::qWait(300);
        QVERIFY2(took < 200, qPrintable(QString::number(took)));
        QVERIFY(!QFile::exists(file));
    }

    void closeQuery_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("editing");
        // An answer of -1 means that no question may be asked, so none is scripted.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("modifiedAfter");
        QTest::addColumn<bool>("asked");
        QTest::newRow("yes saves") << true << true << int(PromptAnswer::Yes) << true << true << true << true;
        QTest::newRow("no drops") << true << true << int(PromptAnswer::No) << true << false << false << true;
        QTest::newRow("cancel stays") << true << true << int(PromptAnswer::Cancel) << false << false << true << true;
        // Outside editing, a modified message neither asks nor saves, and the flag stays set.
        QTest::newRow("not editing") << true << false << -1 << true << false << true << false;
        QTest::newRow("unmodified") << false << true << -1 << true << false << false << false;
    }
    void closeQuery()
    {
        QFETCH(bool, modified);
        QFETCH(bool, editing);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        QFETCH(bool, modifiedAfter);
        QFETCH(bool, asked);
        test::ScriptedPrompter prompter;
        if (answer >= 0)
            prompter.script({PromptAnswer(answer)});
        bool didSave = false;
        // CloseQuery changes this variable. No clears it, while after Yes it is still true, since
        // the callback here merely records that it was called.
        bool flag = modified;
        QCOMPARE(CloseQuery(flag, editing, prompter, [&] { didSave = true; }), closes);
        QCOMPARE(didSave, saved);
        QCOMPARE(flag, modifiedAfter);
        QCOMPARE(prompter.seen.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(prompter.seen[0].text, "当前消息内容已修改，是否保存？");
            QCOMPARE(prompter.seen[0].kind, PromptKind::WarningYesNoCancel);
        }
    }

    void loginPassword()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        QVERIFY(!LoginRequired(db));   // the seeded row holds no password
        // No row at all must count the same as a row without a password.
        ExecSQL(db, "Delete From _Login");
        QVERIFY(!LoginRequired(db));

        // A plain value of an earlier version is accepted once and replaced by its hash.
        ExecSQL(db, "Insert Into _Login(Password) Values (?)", {"o'ld"});
        QVERIFY(LoginRequired(db));
        // A failed attempt must leave the stored value as it is; only a successful check replaces
        // it with the hash. The quote in the password also shows that the value reaches the table
        // through a bound parameter.
        QVERIFY(!CheckLoginPassword(db, "o'l"));
        QCOMPARE(StoredLoginPassword(db), "o'ld");
        QVERIFY(CheckLoginPassword(db, "o'ld"));
        const QString hashed = StoredLoginPassword(db);
        QVERIFY(IsLoginPasswordHash(hashed));
        QVERIFY(!hashed.contains("o'ld"));
        QVERIFY(CheckLoginPassword(db, "o'ld"));
        QVERIFY(!CheckLoginPassword(db, "O'LD"));
        // The conversion happens once: a successful check against a hash does not write a new one.
        QCOMPARE(StoredLoginPassword(db), hashed);

        // Salted: the same password hashes differently each time.
        SetLoginPassword(db, "密码123");
        // Kept so that it can be matched after the table holds another hash. MatchLoginPassword
        // gets no database, so the string itself must carry the salt and the count.
        const QString first = StoredLoginPassword(db);
        SetLoginPassword(db, "密码123");
        QVERIFY(StoredLoginPassword(db) != first);
        QVERIFY(CheckLoginPassword(db, "密码123"));
        QCOMPARE(MatchLoginPassword(first, "密码123"), PasswordMatch::Yes);
        QCOMPARE(MatchLoginPassword(first, "密码12"), PasswordMatch::No);

        // An empty password switches the login off. The count below shows that setting a password
        // replaces the row and does not add one per call.
        SetLoginPassword(db, "");
        QVERIFY(!LoginRequired(db));
        QSqlQuery q = RunQuery(db, "Select Count(*) From _Login");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void malformedHashNeverMatches_data()
    {
        QTest::addColumn<QString>("stored");
        // The dollar signs separate the method, the round count, the salt and the key. Two billion
        // rounds would stall the run if they were really computed, and four Base64 characters make
        // a key of just three bytes.
        QTest::newRow("no key") << "pbkdf2-sha256$1000$c2FsdA==$";
        QTest::newRow("huge count") << "pbkdf2-sha256$2000000000$c2FsdA==$a2V5a2V5";
        QTest::newRow("short key") << "pbkdf2-sha256$1000$c2FsdA==$a2V5";
    }
    void malformedHashNeverMatches()
    {
        QFETCH(QString, stored);
        QCOMPARE(MatchLoginPassword(stored, ""), PasswordMatch::No);
        QCOMPARE(MatchLoginPassword(stored, "key"), PasswordMatch::No);
    }

    void pictureWizardChecks_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("imageType");
        QTest::addColumn<bool>("recipientsEmpty");
        QTest::addColumn<bool>("membersEmpty");
        QTest::addColumn<QString>("warning");
        // Each refused row breaks a single rule, so the table does not settle which warning wins
        // when several apply. Kind 4 passes with image type 0, while kind 3 needs image type 2.
        const QString personal = "该功能暂不支持 [个人微信],请选择[企业微信]模式.";
        const QString kind = "请先新建或选择[文件消息]或[图片消息->向导图片类型].";
        const QString nobody = "请[成员列表]或 [待发列表]没有任何用于分配的成员,请先刷新或添加.";
        QTest::newRow("personal channel") << 0 << 4 << 0 << false << false << personal;
        QTest::newRow("text message") << 1 << 0 << 0 << false << false << kind;
        QTest::newRow("picture, not wizard type") << 1 << 3 << 1 << false << false << kind;
        QTest::newRow("nobody to assign") << 2 << 4 << 0 << true << true << nobody;
        // An empty warning means the wizard may start. One filled list is enough, either the
        // recipients or the members.
        QTest::newRow("file with recipients") << 1 << 4 << 0 << false << true << "";
        QTest::newRow("wizard pictures with members") << 2 << 3 << 2 << true << false << "";
    }
    void pictureWizardChecks()
    {
        QFETCH(int, channel);
        QFETCH(int, kind);
        QFETCH(int, imageType);
        QFETCH(bool, recipientsEmpty);
        QFETCH(bool, membersEmpty);
        QFETCH(QString, warning);
        QCOMPARE(
            PictureWizardCheck({static_cast<SendChannel>(channel), kind, imageType, recipientsEmpty, membersEmpty}),
            warning);
    }

    void upgradeProgram()
    {
        test::TempDataDir dir;
        QString problem;
        // On failure the result is empty and the reason is in problem: the name of the setting if
        // nothing is configured, otherwise the file that was not found.
        QVERIFY(UpgradeProgram("", dir.path(), &problem).isEmpty());
        QVERIFY(problem.contains("upgrade_program"));
        QVERIFY(UpgradeProgram("upgrade.sh", dir.path(), &problem).isEmpty());
        QVERIFY(problem.contains("upgrade.sh"));
        dir.writeFile("upgrade.sh", "#!/bin/sh\n");
        // The file gets its run bit before the last call. The relative name is then resolved
        // against the directory passed in, and the result is an absolute path.
        QFile::setPermissions(dir.filePath("upgrade.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(UpgradeProgram("upgrade.sh", dir.path(), &problem), QFileInfo(dir.filePath("upgrade.sh")).absoluteFilePath());
    }
};

// Creates a QCoreApplication, which gives qWait an event loop but needs no display. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
