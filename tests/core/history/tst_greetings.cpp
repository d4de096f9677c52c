/*
 * Checks how greeting texts are stored in the local database, listed in pages, assigned to
 * recipients at random and downloaded from a search service. Each test starts with a fresh
 * database and default settings, so the counts it expects come from the preset types and its own
 * rows. A download test gives a fake service its pages or a script, points the settings at it and
 * runs the download. It then compares the result counters with the pages asked for and the texts
 * stored. Reply parsing and address building are also tested alone, without a service.
 */
#include "GreetingSearchFake.h"
#include "TempDataDir.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/Recipients.h"
#include "history/Greetings.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QtTest>

using namespace tulvex;
using tulvex::test::GreetingSearchFake;
using tulvex::test::Scalar;
using tulvex::test::TempDataDir;

using Items = QList<QPair<QString, QString>>;
// The alias is needed because the macro would take the comma inside the pair type for a second
// argument. The declaration lets the type travel through a test data column.
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(GreetingReplyKind)

// The greeting collection: pages, storing, the random assignment and the
// download from the search interface.
class TestGreetings : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;

    // Returns the first column of every row as text, in the order the query gives, so a test that
    // cares about order needs its own order by. NULL reads as an empty string.
    static QStringList column(const QString& sql)
    {
        QStringList out;
        QSqlQuery q = RunQuery(LocalDb(), sql);
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // The table name is joined into the statement because SQL cannot bind a name as a parameter;
    // pass only fixed names.
    static qint64 count(const QString& table)
    {
        return Scalar(LocalDb(), QStringLiteral("select count(*) from ") + table).toLongLong();
    }

private slots:
    // Settings are program-wide and the download tests change the search host in them, so they are
    // replaced here along with the database.
    void init()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
        App().settings = Settings();
    }
    void cleanup()
    {
        // The connections close before the folder object goes, so that none of them outlives the
        // database it belongs to.
        CloseConnectionsOfThisThread();
        dir.reset();
    }

    void typesAndPages()
    {
        QStringList types = GreetingTypeChoices(LocalDb());
        QCOMPARE(types.size(), 18);
        QCOMPARE(types.first(), QStringLiteral("全部"));
        QCOMPARE(types.at(1), QStringLiteral("母亲节"));
        // Inserted directly, with blanks around the name, so the trimming seen next is done when
        // the choices are read.
        ExecSQL(LocalDb(), "insert into _BaseType(typename) values ('  春节 ')");
        QCOMPARE(GreetingTypeChoices(LocalDb()).last(), QStringLiteral("春节"));   // trimmed

        // an empty collection is page 1 of 1, never page 0
        GreetingPage empty = LoadGreetingPage(LocalDb(), {AllGreetingTypes(), {}}, 0);
        QCOMPARE(empty.page, 1);
        QCOMPARE(empty.statusText(), QStringLiteral(" 第 1 页 共 1 页  [记录数: 0]"));

        // Even numbers go to 中秋节 (26 texts), odd ones to 元旦 (25). The extra text after the loop
        // makes 26 for 元旦 and 52 in all.
        for (int i = 0; i < 51; ++i)
            StoreGreeting(LocalDb(), i % 2 ? QStringLiteral("元旦") : QStringLiteral("中秋节"),
                          QStringLiteral("祝福%1").arg(i));
        StoreGreeting(LocalDb(), QStringLiteral("元旦"), QStringLiteral("it's 100% fine"));
        GreetingPage second = LoadGreetingPage(LocalDb(), {AllGreetingTypes(), {}}, 2);
        QCOMPARE(second.statusText(), QStringLiteral(" 第 2 页 共 2 页  [记录数: 52]"));
        // Page 1 takes 50 of the 52 texts, which leaves 祝福50 and the extra one.
        QCOMPARE(second.rows.size(), 2);
        QCOMPARE(second.rows.first().content, QStringLiteral("祝福50"));   // stored order
        // A page past the end becomes the last page, just as page 0 became page 1 above.
        QCOMPARE(LoadGreetingPage(LocalDb(), {AllGreetingTypes(), {}}, 7).page, 2);

        // a type lists only its own; the keyword is a plain substring
        QCOMPARE(LoadGreetingPage(LocalDb(), {QStringLiteral("元旦"), {}}, 1).recordCount, 26);
        // Type and keyword apply together: 10, 12, 14, 16 and 18 match, while 祝福1 and the other
        // odd numbers belong to 元旦.
        QCOMPARE(LoadGreetingPage(LocalDb(), {QStringLiteral("中秋节"), QStringLiteral("祝福1")}, 1).recordCount, 5);   // 10 to 18
        // The three keywords cover a quote, a percent sign and different letter case; each must
        // find the one English text.
        for (const char* kw : {"'", "100%", "IT'S"}) {
            GreetingPage p = LoadGreetingPage(LocalDb(), {AllGreetingTypes(), QString::fromUtf8(kw)}, 1);
            QCOMPARE(p.recordCount, 1);
            QCOMPARE(p.rows.first().content, QStringLiteral("it's 100% fine"));
        }
        // As a wildcard the percent sign would match all 52 texts; taken literally it occurs in
        // one.
        QCOMPARE(LoadGreetingPage(LocalDb(), {AllGreetingTypes(), QStringLiteral("%")}, 1).recordCount, 1);
        // An underscore would likewise match any character if it were not taken literally.
        QCOMPARE(LoadGreetingPage(LocalDb(), {AllGreetingTypes(), QStringLiteral("_")}, 1).recordCount, 0);
    }

    void storing()
    {
        const qint64 types = count("_BaseType");
        QVERIFY(StoreGreeting(LocalDb(), QStringLiteral("春节"), QStringLiteral("新年快乐")));
        // a known text is not added again, but its new type is
        QVERIFY(!StoreGreeting(LocalDb(), QStringLiteral("除夕"), QStringLiteral("新年快乐")));
        // Both type names are new, so two are added although the second text was refused.
        QCOMPARE(count("_BaseType"), types + 2);
        QCOMPARE(count("_Blessing"), 1);
        // an empty type name is added once
        QVERIFY(StoreGreeting(LocalDb(), QString(), QStringLiteral("a")));
        QVERIFY(StoreGreeting(LocalDb(), QString(), QStringLiteral("b")));
        // Both greetings with an empty type share a single type row.
        QCOMPARE(Scalar(LocalDb(), "select count(*) from _BaseType where typename=''").toInt(), 1);
        // The expected value is a list with one empty string, so the row must exist; an empty list
        // would not match.
        QCOMPARE(column("select typename from _Blessing where content='b'"), QStringList{QString()});
        // 800 characters fit, 801 do not (and leave no type behind)
        QVERIFY(StoreGreeting(LocalDb(), QStringLiteral("长"), QString(800, QChar(0x798F))));
        // The limit counts characters, not bytes: the 800 accepted above take 2400 bytes in UTF-8.
        QVERIFY_THROWS_EXCEPTION(Error, StoreGreeting(LocalDb(), QStringLiteral("太长"), QString(801, QChar(0x798F))));
        // The type must not remain when its text is refused, or the choices would offer a type
        // without greetings.
        QCOMPARE(Scalar(LocalDb(), "select count(*) from _BaseType where typename='太长'").toInt(), 0);
    }

    void randomAssignment()
    {
        const qint64 scheme = 1;
        QList<qint64> ids;
        for (int i = 0; i < 10; ++i)
            ids << AddRecipient(LocalDb(), scheme, QStringLiteral("r%1").arg(i), {}).id;
        // This recipient starts with an earlier text and a second row, so the assignment has to
        // clear more than one row.
        SetExtra(LocalDb(), ids.at(4), QStringLiteral("earlier"));
        ExecSQL(LocalDb(), "insert into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?, 'second row')", {ids.at(4)});
        const QStringList texts{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")};
        int calls = 0;
        // The number source is passed in, which makes the random choice predictable. It returns 0,
        // 1, 2, 0 and so on, so recipient 4 gets text 4 % 3 = 1, which is 二.
        const QStringList given = AssignGreetings(LocalDb(), ids, texts, [&calls](int a, int b) {
            // The bounds are inclusive, 0 to 2 for three texts. QCOMPARE returns without a value
            // on failure, which a lambda returning int does not allow, hence the inner lambda.
            [&] { QCOMPARE(a, 0); QCOMPARE(b, 2); }();
            return calls++ % 3;
        });
        QCOMPARE(calls, 10);
        QCOMPARE(given.size(), 10);
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(ExtraOf(LocalDb(), ids.at(i)), texts.at(i % 3));   // the earlier rows are replaced
            QCOMPARE(given.at(i), texts.at(i % 3));
        }
        // One row for each recipient shows that both earlier rows of recipient 4 are gone.
        QCOMPARE(count("SendSMS_Content_Excel"), 10);

        // all or nothing: a failure half-way leaves every recipient as it was
        calls = 0;
        // The sixth draw throws after five recipients have had theirs. None of those five may keep
        // the new text.
        QVERIFY_THROWS_EXCEPTION(Error, AssignGreetings(LocalDb(), ids, {QStringLiteral("新")}, [&calls](int, int) {
            if (++calls == 6)
                throw Error(QStringLiteral("broken"));
            return 0;
        }));
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(ExtraOf(LocalDb(), ids.at(i)), texts.at(i % 3));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<GreetingReplyKind>("kind");
        QTest::addColumn<Items>("items");
        using K = GreetingReplyKind;
        QTest::newRow("not json") << QByteArray("无法连接到服务器 https://x") << K::Nothing << Items{};
        QTest::newRow("empty data") << QByteArray(R"({"data":[]})") << K::Nothing << Items{};
        QTest::newRow("no data") << QByteArray(R"({"status":0})") << K::Nothing << Items{};
        QTest::newRow("no disp_data") << QByteArray(R"({"data":[{}]})") << K::Nothing << Items{};
        QTest::newRow("array at top") << QByteArray(R"([1,2])") << K::Nothing << Items{};
        // An empty disp_data is the regular end of the results, unlike an empty data array, which
        // counts as nothing usable. The download finishes normally on the first and gives up after
        // several of the second.
        QTest::newRow("empty disp_data ends") << QByteArray(R"({"data":[{"disp_data":[]}]})") << K::End << Items{};
        // The parser keeps an item with an empty type; it does not filter.
        QTest::newRow("items") << GreetingSearchFake::Page({{"春节", "甲"}, {"", "乙"}}) << K::Texts
                               << Items{{"春节", "甲"}, {"", "乙"}};
        // The second entry has no content, so reading stops there and the complete third entry is
        // not returned either.
        QTest::newRow("missing member ends the reading")
            << QByteArray(R"({"data":[{"disp_data":[{"stat0":"a","content":"x"},{"stat0":"b"},{"stat0":"c","content":"z"}]}]})")
            << K::Texts << Items{{"a", "x"}};
    }
    void replies()
    {
        QFETCH(QByteArray, body);
        QFETCH(GreetingReplyKind, kind);
        QFETCH(Items, items);
        const GreetingReply r = ParseGreetingReply(body);
        // The kind is compared apart from the items, because Nothing and End both come with an
        // empty list.
        QCOMPARE(r.kind, kind);
        QCOMPARE(r.items, items);
    }

    void searchAddress()
    {
        // A local settings object, so the defaults are read without touching those of the program.
        Settings s;
        GreetingSearchOptions o = GreetingSearchOptionsFrom(s);
        QCOMPARE(o.token, QStringLiteral("5C0E19B7D2F46A6E0B93C71D4E5F2B69"));
        QCOMPARE(o.pauseMs, 300);
        // Only host and port are taken from this setting; the path after them is dropped.
        s.set("greetings/search_host", "https://127.0.0.1:4443/ignored");
        o = GreetingSearchOptionsFrom(s);
        // The page number appears as pn=7, and the Chinese query words are percent-encoded as
        // UTF-8.
        QCOMPARE(GreetingSearchUrl(o, 7),
                 QStringLiteral("https://127.0.0.1:4443/9_Q4sjW91Qh3otqbppnN2DJv/pae/channel/data/asyncqury?from_mid=1"
                                "&format=json&ie=utf-8&oe=utf-8&subtitle=%E7%A5%9D%E7%A6%8F%E8%AF%AD"
                                "&Cookie=5C0E19B7D2F46A6E0B93C71D4E5F2B69&query=%E7%A5%9D%E7%A6%8F%E8%AF%AD&rn=4"
                                "&stat0=&stat1=&pn=7&srcid=4033&appid=4033"));
        s.set("greetings/search_host", "http://127.0.0.1:8080");   // never plain HTTP
        // The scheme is replaced by https while the given port 8080 stays.
        QVERIFY(GreetingSearchUrl(GreetingSearchOptionsFrom(s), 0).startsWith("https://127.0.0.1:8080/"));
    }

    void downloadsUntilAnEmptyPage()
    {
        GreetingSearchFake fake;
        // Six items are offered. The empty one is not stored and 新年快乐 comes twice, which leaves
        // four texts.
        fake.setPages({{{"春节", "新年快乐"}, {"春节", "万事如意"}, {"", ""}, {"元宵", "团圆"}},
                       {{"春节", "新年快乐"}, {"元宵", "花好月圆"}}});
        fake.pointSettings(App().settings);
        QList<QPair<int, int>> progress;
        QStringList debugUrls;
        GreetingDownloadHooks hooks;
        hooks.progress = [&](int r, int a) { progress.append({r, a}); };
        hooks.debug = [&](const QString& url, const QString&) { debugUrls << url; };
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), hooks);
        // Two pages need three requests, since only the empty third reply shows that the results
        // have ended.
        QCOMPARE(r.requests, 3);
        QCOMPARE(r.added, 4);   // a text met again is not counted
        QVERIFY(!r.cancelled);
        QVERIFY(r.gaveUp.isEmpty());
        QCOMPARE(fake.askedPages(), (QList<int>{0, 1, 2}));
        QCOMPARE(column("select content from _Blessing order by uniqid"),
                 (QStringList{"新年快乐", "万事如意", "团圆", "花好月圆"}));
        // 春节 and 元宵 each occur in several items but get one type row.
        QCOMPARE(Scalar(LocalDb(), "select count(*) from _BaseType where typename in ('春节','元宵')").toInt(), 2);
        // The hook receives the running totals of requests and added texts, so its last call
        // agrees with the result.
        QCOMPARE(progress.last(), qMakePair(3, 4));
        QCOMPARE(debugUrls.size(), 3);
        QVERIFY(debugUrls.at(1).endsWith("&pn=1&srcid=4033&appid=4033"));
        // the pane shows the request without the service's token, which was sent
        QVERIFY(debugUrls.at(0).contains("&Cookie=***&"));
        QVERIFY(!debugUrls.join('\n').contains("5C0E19B7D2F46A6E0B93C71D4E5F2B69"));

        // the request: a GET carrying a real Content-Type header, the browser's user agent and the query
        const auto seen = fake.seen();
        QCOMPARE(seen.front().method, std::string("GET"));
        QCOMPARE(seen.front().path, std::string("/9_Q4sjW91Qh3otqbppnN2DJv/pae/channel/data/asyncqury"));
        QCOMPARE(seen.front().header("Content-Type"), std::string("application/json;charset=UTF-8"));
        QVERIFY(seen.front().header("User-Agent").starts_with("Mozilla/5.0 (Windows NT 6.1; Win64; x64)"));
        const auto q = fake.queries().front();
        // The fake received the real value, so the masking affects only what the debug hook is
        // given.
        QCOMPARE(q.value("Cookie"), QStringLiteral("5C0E19B7D2F46A6E0B93C71D4E5F2B69"));
        QCOMPARE(q.value("query"), QStringLiteral("祝福语"));
        QCOMPARE(q.value("srcid"), QStringLiteral("4033"));
    }

    // A service that never gives anything usable stops the download after a
    // bounded number of replies in a row; an empty body asks the same page again.
    void givesUpOnBadReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("served");          // requests the service saw
        QTest::addColumn<QList<int>>("pages");
        // A failing status is retried once for the same page and then the next page is tried:
        // three pages, six calls.
        QTest::newRow("failing") << 500 << QByteArray("oops") << 6 << QList<int>{0, 0, 1, 1, 2, 2};
        // An unreadable body is not asked for again; the download moves on to the next page.
        QTest::newRow("not json") << 200 << QByteArray("<html>busy</html>") << 3 << QList<int>{0, 1, 2};
        // After an empty body the page number stays, but the reply still counts towards the bound,
        // so page 0 is asked three times and no more.
        QTest::newRow("empty") << 200 << QByteArray() << 3 << QList<int>{0, 0, 0};
        QTest::newRow("no data") << 200 << QByteArray(R"({"data":[]})") << 3 << QList<int>{0, 1, 2};
    }
    void givesUpOnBadReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, served);
        QFETCH(QList<int>, pages);
        GreetingSearchFake fake;
        fake.setStatus(status);
        fake.setScript([body](int) { return body; });
        // The second argument sets how many unusable replies in a row end the download, here 3.
        fake.pointSettings(App().settings, 3);
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), {});
        // A request and its repeat count as one, so this stays 3 even where the service saw 6.
        QCOMPARE(r.requests, 3);
        QCOMPARE(int(fake.count()), served);   // a failed request is sent once more
        QCOMPARE(r.gaveUp, QStringLiteral("搜索服务连续 3 次没有返回可用的内容,下载已停止"));
        QCOMPARE(count("_Blessing"), 0);
        QCOMPARE(fake.askedPages(), pages);
    }

    void badRepliesMustBeConsecutive()
    {
        GreetingSearchFake fake;
        // pages alternate between junk and one new text; a page beyond 9 ends it
        fake.setScript([](int pn) {
            // Pages 0, 2, 4, 6 and 8 are junk, pages 1, 3, 5, 7 and 9 bring one text each, and
            // page 10 ends the run: 5 texts in 11 requests.
            if (pn > 9)
                return GreetingSearchFake::Page({});
            return pn % 2 ? GreetingSearchFake::Page({{"t", QStringLiteral("text %1").arg(pn)}}) : QByteArray("junk");
        });
        // With a bound of 2, a counter that was not set back by a good page would stop the run at
        // page 2.
        fake.pointSettings(App().settings, 2);
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), {});
        QVERIFY(r.gaveUp.isEmpty());
        QCOMPARE(r.added, 5);
        QCOMPARE(r.requests, 11);
    }

    void noServiceAtAll()
    {
        // Nothing listens on this port, so each request fails at connecting. The host is given
        // without a scheme.
        App().settings.set("greetings/search_host", QStringLiteral("127.0.0.1:%1").arg(test::ClosedLoopbackPort()));
        // Without the pause the five failing requests do not slow the test down.
        App().settings.set("greetings/request_pause_ms", "0");
        QStringList replies;
        GreetingDownloadHooks hooks;
        // A failed connection reaches the debug hook too, with the error text in place of a reply.
        hooks.debug = [&](const QString&, const QString& reply) { replies << reply; };
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), hooks);
        QCOMPARE(r.requests, 5);   // the default bound
        QVERIFY(!r.gaveUp.isEmpty());
        QVERIFY2(replies.first().startsWith(QStringLiteral("无法连接")), qPrintable(replies.first()));
    }

    void overLongTextSkipsOnlyItself()
    {
        GreetingSearchFake fake;
        // The middle text is one character over the limit of 800. The refusal must not end the
        // page, so the text after it is still stored.
        fake.setPages({{{"a", "before"}, {"a", QString(801, QLatin1Char('x'))}, {"a", "after"}}});
        fake.pointSettings(App().settings);
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), {});
        QCOMPARE(r.added, 2);
        // The refused text is counted as skipped and not as added, so the result shows that
        // something was left out.
        QCOMPARE(r.skipped, 1);
        QCOMPARE(column("select content from _Blessing order by uniqid"), (QStringList{"before", "after"}));
    }

    void stopsBeforeTheNextRequest()
    {
        GreetingSearchFake fake;
        // an endless service: every page has a new text
        fake.setScript([](int pn) { return GreetingSearchFake::Page({{"t", QStringLiteral("text %1").arg(pn)}}); });
        fake.pointSettings(App().settings);
        std::atomic_bool stop = false;
        GreetingDownloadHooks hooks;
        hooks.stopped = [&] { return stop.load(); };
        // The stop is asked for during the second progress call. The service would never end by
        // itself, so only the stop check before the third request can finish this test.
        hooks.progress = [&](int requests, int) {
            if (requests == 2)
                stop = true;
        };
        const GreetingDownloadResult r = DownloadGreetings(GreetingSearchOptionsFrom(App().settings), hooks);
        QVERIFY(r.cancelled);
        // Pages 0 and 1 were asked for; the result and the fake's own counter must agree that no
        // third request went out.
        QCOMPARE(r.requests, 2);
        QCOMPARE(int(fake.count()), 2);
        QCOMPARE(r.added, 2);   // the reply in hand is still stored
    }
};

// This main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestGreetings)
#include "tst_greetings.moc"
