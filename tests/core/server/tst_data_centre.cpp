// The data centre: its browser's conditions, the editor's checks in order, the
// statements of a save and a delete, and owner resolution against the stand-in.
#include "PeerFixture.h"

#include "common/Error.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"
#include "store/Text.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

CorpDataRecord complete()
{
    CorpDataRecord r;
    r.kind = QStringLiteral("7820");
    r.keyword = QStringLiteral("gz");
    r.agentId = QStringLiteral("1000002");
    r.title = QStringLiteral("工资");
    r.start = QStringLiteral("2024/03/01 08:00:00");
    r.content = QStringLiteral("{姓名}您好");
    return r;
}

// Looks a field up by its caption, so the rows of conditions_data do not depend on the order of
// the browser's fields. An unknown caption gives -1, which conditions() rejects before using it as
// an index.
int fieldIndex(const BrowserParams& p, const QString& caption)
{
    for (int i = 0; i < p.fields.size(); ++i)
        if (p.fields[i].caption == caption)
            return i;
    return -1;
}

} // namespace

// The server is started by a member initialiser, so it is already running when initTestCase sends
// its insert.
class TestDataCentre : public QObject {
    Q_OBJECT

    const std::unique_ptr<test::PeerFixture> peer_ = test::StartDemoServer(QStringLiteral("pw"));

private slots:
    void initTestCase()
    {
        // A member of another corp, there so that the owner lookup has someone it must not find.
        RemoteExec(QStringLiteral("insert into wx_userlist(corpid,userid,name) select 'other','outsider','外人'"));
    }

    // The condition per search field and date kind: the corp ID quoted, the two
    // template captions on uTemplate, "%" and "_" taken literally, "无过期时间"
    // ignoring the dates.
    void conditions_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("dateKind");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("tail");
        // The range ends at 23:59:59, so the last day counts in full. The seconds are worked out
        // from local times here too, which keeps the expected text right in whatever time zone the
        // test runs.
        const QString dates = QStringLiteral(" and StartTime between %1 and %2")
                                  .arg(UnixSeconds(QDateTime(QDate(2024, 3, 1), QTime(0, 0))))
                                  .arg(UnixSeconds(QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59))));
        QTest::newRow("no keyword") << "标题" << 1 << "" << dates;
        QTest::newRow("no expiry ignores dates") << "标题" << 3 << "" << " and ExpireTime=0";
        // Each wildcard gets a "!" in front, and the escape clause says so to the server. Nothing
        // is added around the keyword, so the title has to match it as a whole.
        QTest::newRow("title with wildcards") << "标题" << 3 << "50%_off"
                                              << " and ExpireTime=0 and Title like '50!%!_off' escape '!'";
        QTest::newRow("tag quoted") << "交互标签" << 3 << "it's" << " and ExpireTime=0 and KeyWord like 'it''s' escape '!'";
        QTest::newRow("template id as number") << "图文模版ID" << 3 << "12" << " and ExpireTime=0 and uTemplate=12";
        // A keyword that is not a number never reaches the statement. A column is never unequal to
        // itself, so the condition matches no row and the browser shows an empty list, not an
        // error.
        QTest::newRow("template id not a number") << "图文模版ID" << 3 << "1 or 1=1"
                                                  << " and ExpireTime=0 and uTemplate<>uTemplate";
        QTest::newRow("template name")
            << "图文模版" << 3 << "月度%"
            << " and ExpireTime=0 and uTemplate in (select uniqid from wx_template where isdel=0 and name like '月度!%' escape '!')";
        // User IDs are looked up within one corp, so the inner select repeats the corp condition,
        // with the quote doubled there as well.
        QTest::newRow("member name")
            << "数据归属" << 3 << "张三"
            << " and ExpireTime=0 and UserID in (select userid from wx_userlist where isdel=0 and corpid='w''x' and name like "
               "'张三' escape '!')";
        // Records store their kind as a number, so the typed caption is first turned into numbers
        // through the menu table.
        QTest::newRow("kind name")
            << "数据类型" << 3 << "公共数据"
            << " and ExpireTime=0 and DataTag in (select NM from _MainMenu where upperNM=7800 and Caption like '公共数据' escape '!')";
    }
    void conditions()
    {
        QFETCH(QString, field);
        QFETCH(int, dateKind);
        QFETCH(QString, keyword);
        QFETCH(QString, tail);
        const BrowserParams p = DataCentreBrowser();
        QCOMPARE(p.dateKinds.value(p.initialDateKind).caption, QStringLiteral("有效开始时间"));
        BrowserFilter f;
        f.haveTree = false;
        f.dateKind = dateKind;
        f.begin = QDate(2024, 3, 1);
        f.end = QDate(2024, 3, 31);
        f.field = fieldIndex(p, field);
        QVERIFY(f.field >= 0);
        f.keyword = keyword;
        f.corpId = QStringLiteral("w'x");
        // Starts as true so that the check at the end proves BrowserCondition itself set it to
        // false.
        bool noKinds = true;
        // The beginning is the same for every case; the rows differ in the tail alone.
        QCOMPARE(BrowserCondition(p, f, &noKinds), QStringLiteral("isdel=0 and corpid='w''x'") + tail);
        QVERIFY(!noKinds);
    }

    // The checks run in a fixed order: each case leaves out one more field, and
    // the earliest missing field is the one reported.
    void checkOrder_data()
    {
        QTest::addColumn<QStringList>("missing");
        // The enum travels as int, which QTest can store and print without registering the type.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        using P = CorpDataProblem;
        QTest::newRow("everything") << QStringList{"kind", "keyword", "agent", "start", "content"} << int(P::Kind)
                                    << "请指定数据类型.";
        QTest::newRow("blank tag") << QStringList{"keyword", "agent", "start", "content"} << int(P::Keyword)
                                   << "请输入交互标签.";
        QTest::newRow("application") << QStringList{"agent", "start", "content"} << int(P::Agent) << "请指定应用ID.";
        QTest::newRow("start") << QStringList{"start", "content"} << int(P::Start) << "请输入有效开始时间.";
        QTest::newRow("content") << QStringList{"content"} << int(P::Content) << "请输入消息内容.";
        QTest::newRow("complete") << QStringList{} << int(P::None) << "";
    }
    void checkOrder()
    {
        QFETCH(QStringList, missing);
        QFETCH(int, field);
        QFETCH(QString, text);
        // Starts from a record that passes, so the fields named in the row are the only reasons
        // for a complaint.
        CorpDataRecord r = complete();
        if (missing.contains(QStringLiteral("kind")))
            r.kind.clear();
        // Three spaces, not an empty text: a blank tag has to count as missing.
        if (missing.contains(QStringLiteral("keyword")))
            r.keyword = QStringLiteral("   ");
        if (missing.contains(QStringLiteral("agent")))
            r.agentId.clear();
        if (missing.contains(QStringLiteral("start")))
            r.start.clear();
        if (missing.contains(QStringLiteral("content")))
            r.content.clear();
        const CorpDataProblem p = CheckCorpData(r);
        QCOMPARE(int(p.field), field);
        QCOMPARE(p.text, text);
    }

    // Golden statements: texts quoted, numbers validated, a public record's owner
    // emptied, no expiry stored as 0 and no template as 0.
    void statements()
    {
        CorpDataRecord r = complete();
        r.kind = QStringLiteral("7810");
        // The kind is a public one here, so this owner must come out as ''. The update further
        // down uses the same record with kind 7820 and does keep the owner.
        r.userId = QStringLiteral("typed-before");
        r.title = QStringLiteral("O'Neil");
        const qint64 start = UnixSeconds(QDateTime(QDate(2024, 3, 1), QTime(8, 0)));
        QCOMPARE(SaveCorpDataSql(r, QStringLiteral("w'x")),
                 QStringLiteral("Insert Into CorpData(Corpid,Agentid,DataTag,Title,Keyword,CONTENT,UserID,CreateTime,StartTime,"
                                "ExpireTime,uTemplate)\r\nselect 'w''x',1000002,7810,'O''Neil','gz','{姓名}您好',''"
                                ",dbo.UNIX_TIMESTAMP(GETDATE()),%1,0,0")
                     .arg(start));
        // A key turns the insert into an update of that row. The update leaves Corpid and
        // CreateTime out, so both keep what the insert gave them.
        r.key = 42;
        r.kind = QStringLiteral("7820");
        r.expiry = QStringLiteral("2024/04/01 00:00:00");
        r.templateId = QStringLiteral("3");
        QCOMPARE(SaveCorpDataSql(r, QStringLiteral("w")),
                 QStringLiteral("update CorpData set\r\nAgentid=1000002,DataTag=7820,Title='O''Neil',Keyword='gz',"
                                "CONTENT='{姓名}您好',UserID='typed-before',StartTime=%1,ExpireTime=%2,uTemplate=3 where uniqid=42")
                     .arg(start)
                     .arg(UnixSeconds(QDateTime(QDate(2024, 4, 1), QTime(0, 0)))));
        // The keys go into the list as bare numbers, in the order given.
        QCOMPARE(DeleteCorpDataSql({3, 5, 8}), QStringLiteral("Delete From CorpData where uniqid in (3,5,8)"));
        // a value that must be a number and is not never reaches the text
        for (auto spoil : {+[](CorpDataRecord& x) { x.agentId = QStringLiteral("1;drop table x"); },
                           +[](CorpDataRecord& x) { x.kind = QStringLiteral("7810 or 1=1"); },
                           +[](CorpDataRecord& x) { x.templateId = QStringLiteral("0)--"); },
                           +[](CorpDataRecord& x) { x.start = QStringLiteral("tomorrow"); }}) {
            // A fresh valid record on each turn, so the one spoiled value must be what causes the
            // throw. The plus sign before each lambda above turns it into a plain function
            // pointer, which gives the list a single element type.
            CorpDataRecord bad = complete();
            spoil(bad);
            QVERIFY_THROWS_EXCEPTION(Error, SaveCorpDataSql(bad, QStringLiteral("w")));
        }
        // The typed text is trimmed and its "_" escaped before the builder adds its own "%", so
        // this is a prefix search over both user ID and name.
        QCOMPARE(MemberPrefixSql(QStringLiteral("w"), QStringLiteral(" a_b ")),
                 QStringLiteral("SELECT userid AS codeid,name AS tagname FROM wx_userlist WHERE isdel=0 AND corpid='w'"
                                " and (userid like 'a!_b%' escape '!' or name like 'a!_b%' escape '!')"));
    }

    // A typed owner against the stand-in's members: none, exactly one (by user ID
    // or by name), or several; "_" in the text is not a wildcard.
    void ownerResolution_data()
    {
        // The user ID and the name are filled in for exactly one match; otherwise both stay empty
        // and no owner is picked.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << "nobody" << int(OwnerMatch::NoMatch) << "" << "";
        QTest::newRow("one by id") << "lisi" << int(OwnerMatch::One) << "lisi" << "李四";
        // Found through the name, since the character is the beginning of 王五 and not of a user ID.
        QTest::newRow("one by name") << "王" << int(OwnerMatch::One) << "wangwu" << "王五";
        QTest::newRow("many") << "zhang" << int(OwnerMatch::Many) << "" << "";
        // As a wildcard the underscore would match the members found by "zhang" that have a
        // further character; taken literally it matches none.
        QTest::newRow("underscore literal") << "zhang_" << int(OwnerMatch::NoMatch) << "" << "";
        QTest::newRow("other corp ignored") << "outsider" << int(OwnerMatch::NoMatch) << "" << "";
    }
    void ownerResolution()
    {
        QFETCH(QString, typed);
        QFETCH(int, kind);
        QFETCH(QString, userId);
        QFETCH(QString, name);
        // ResolveOwner works on the rows alone; how many come back decides between none, one and
        // several.
        const OwnerMatch m = ResolveOwner(RemoteQuery(MemberPrefixSql(QStringLiteral("wwdemo0001"), typed)));
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.userId, userId);
        QCOMPARE(m.name, name);
    }

    // A save on the stand-in: the new key comes back and the stored record reads
    // as it was written; the lookups run there as written.
    void savesOnThePeer()
    {
        for (const QString& sql : DataCentreLookupSqls(QStringLiteral("wwdemo0001")))
            QVERIFY2(RemoteQuery(sql).recordCount() > 0, qPrintable(sql));
        // The third lookup lists the applications, with ID and name joined by a dot. LookupName
        // gives back the part after the dot, so "1000002.员工服务" becomes "员工服务".
        Dataset agents = RemoteQuery(DataCentreLookupSqls(QStringLiteral("wwdemo0001")).value(2));
        agents.first();
        QCOMPARE(agents.asText(1), QStringLiteral("1000002.员工服务"));
        QCOMPARE(LookupName(agents.asText(1)), QStringLiteral("员工服务"));
        CorpDataRecord r = complete();
        r.title = QStringLiteral("it's");
        // The confirmed call returns the key of the new row, which the query below uses to read
        // back exactly that record.
        const qint64 key = RemoteExecConfirmed(SaveCorpDataSql(r, QStringLiteral("wwdemo0001")));
        QVERIFY(key > 0);
        Dataset d = RemoteQuery(QStringLiteral("select title,StartTime,ExpireTime,uTemplate,CreateTime from CorpData where uniqid=%1").arg(key));
        d.first();
        QCOMPARE(d.asText(0), QStringLiteral("it's"));
        // The start was typed with slashes and stored as seconds; reading it back gives the form
        // with dashes.
        QCOMPARE(UnixToText(d.asInteger(1)), QStringLiteral("2024-03-01 08:00:00"));
        // The base record has neither expiry nor template, and both are stored as 0, not as NULL
        // or an empty text.
        QCOMPARE(d.asInteger(2), qint64(0));
        QCOMPARE(d.asInteger(3), qint64(0));
        // CreateTime is set by the server's clock while the statement runs, so it is compared with
        // two minutes of tolerance.
        QVERIFY(qAbs(d.asInteger(4) - UnixSeconds(QDateTime::currentDateTime())) < 120);
    }
};

QTEST_GUILESS_MAIN(TestDataCentre)
#include "tst_data_centre.moc"
