// The data-centre bulk import: lines decoded per line (UTF-8, else code page
// 936), the two file formats, the templates, the row checks in order with owner
// resolution, statements of at most 500 rows, and runs against the stand-in
// with a failure in the second statement and a cancel.
#include "PeerFixture.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "server/BulkImport.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

// Follows import data from raw bytes to stored rows. DecodeImportLines yields lines,
// ParseImportLines makes ImportRow values of them, ValidateImportRow checks a row against the
// members and fills a ValidatedRecord, BuildImportBatches packs the records into insert statements
// and RunImportBatches sends those. The stages are first tested apart on hand-made input, and
// againstPeer then chains the last three. This member list is shared and read-only; it holds two
// members named 李四, so a lookup by that name is ambiguous while their IDs stay distinct.
const MemberList Members = {{QStringLiteral("zhangsan"), QStringLiteral("张三")},
                            {QStringLiteral("lisi"), QStringLiteral("李四")},
                            {QStringLiteral("lisi2"), QStringLiteral("李四")},
                            {QStringLiteral("wangwu"), QStringLiteral("王五")}};

// A row that passes for public and event data; personal data also needs an owner, which is left
// empty here along with the expiry. The blanks around keyword and title are deliberate, since the
// keyword is trimmed and the title is not. The number 3 turns up in the message about an ambiguous
// name.
ImportRow good()
{
    ImportRow r;
    r.no = 3;
    r.start = QStringLiteral("2024-03-01 08:00:00");
    r.keyword = QStringLiteral(" gz ");
    r.title = QStringLiteral(" it's ");
    r.content = QStringLiteral("您好");
    return r;
}

// Skips validation and writes the value text by hand, with each index equal to its position so
// that order can be checked after batching. The six values are start, expiry, keyword, title,
// owner ID and content, which is the column layout of personal data.
QList<ValidatedRecord> records(int n)
{
    QList<ValidatedRecord> list;
    for (int i = 0; i < n; ++i)
        list << ValidatedRecord{i, QStringLiteral("1709280000,0,'k%1','t',''," "'c%1'").arg(i)};
    return list;
}

// Condenses the batches to their row counts, for example 500/500/234; no batches give an empty
// string.
QString sizes(const QList<ImportBatch>& batches)
{
    QStringList s;
    for (const ImportBatch& b : batches)
        s << QString::number(b.indexes.size());
    return s.join(QLatin1Char('/'));
}

} // namespace

class TestBulkImport : public QObject {
    Q_OBJECT

private slots:
    // Each line on its own: UTF-8 when it is valid UTF-8, else code page 936,
    // whatever the other lines are; CR LF, CR and LF end lines.
    void decodeLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QByteArray gbk = ToGbk(QStringLiteral("中文内容"));
        // One UTF-8 line and one in code page 936 share the buffer, so a decision made once for
        // the entire file would garble one of them.
        QTest::newRow("utf-8 and 936 mixed") << (QStringLiteral("标题\r\n").toUtf8() + gbk + "\nend")
                                             << QStringList({"标题", "中文内容", "end"});
        // CR LF counts as one line end, so b is followed by a single empty line. That empty line
        // is kept because the blank-line format needs it as a separator, but the line end after c
        // does not open a further line.
        QTest::newRow("CR alone, blank lines") << QByteArray("a\rb\r\n\r\nc\n")
                                               << QStringList({"a", "b", "", "c"});
        // The mark is removed; left in place it would become part of the first field.
        QTest::newRow("byte-order mark") << (QByteArray("\xEF\xBB\xBF") + QStringLiteral("头").toUtf8())
                                         << QStringList({"头"});
        // bytes a lenient UTF-8 decoder turns into a non-empty text with replacement characters
        QTest::newRow("invalid UTF-8 that decodes to something") << (QByteArray("ab") + ToGbk(QStringLiteral("李")))
                                                                 << QStringList({"ab李"});
    }
    void decodeLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(DecodeImportLines(bytes), lines);
    }

    // The two formats: rows, numbering after the rows already there, padding,
    // format errors naming the file line, a header-only file.
    void parse_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");   // no|start|end|tag|title|id|name|content
        QTest::addColumn<QString>("error");
        const QString header = ImportTemplateHeader(PublicData);
        // The empty line is skipped without using up a number, so the rows are 5 and 6. A short
        // line is padded with empty fields: a and b land in start and end, and the content stays
        // empty.
        QTest::newRow("tabs, an empty line") << 1 << PublicData
                                             << QStringList({header, "2024-01-01\t\tk\tt\tc", "", "a\tb"})
                                             << QStringList({"5|2024-01-01||k|t|||c", "6|a|b|||||"}) << "";
        // Public data has five fields, so the six on the third line are an error. Parsing stops
        // there: row 5 from before it is kept, and the x after it is not read.
        QTest::newRow("six fields for public data")
            << 1 << PublicData << QStringList({header, "a\t\tk\tt\tc", "1\t2\t3\t4\t5\t6", "x"})
            << QStringList({"5|a||k|t|||c"}) << "格式错误，请检查数据文件. 第 3 行";
        QTest::newRow("owner columns") << 1 << PersonalData
                                       << QStringList({ImportTemplateHeader(PersonalData), "s\te\tk\tt\tid\tname\tc"})
                                       << QStringList({"5|s|e|k|t|id|name|c"}) << "";
        // The same seven fields are accepted for personal data above, so the limit depends on the
        // kind.
        QTest::newRow("seven fields are too many for public data only")
            << 1 << PublicData << QStringList({header, "s\te\tk\tt\tid\tname\tc"}) << QStringList()
            << "格式错误，请检查数据文件. 第 2 行";
        QTest::newRow("header only") << 1 << EventData << QStringList({header}) << QStringList()
                                     << "处理失败,数据文件没有任何数据.";
        // Format 0 has no header and fills just the content. Neighbouring lines are joined with CR
        // LF into one record, and two blank lines in a row still separate only once, without an
        // empty record between them.
        QTest::newRow("blank lines") << 0 << PublicData << QStringList({"A", "B", "", "", "C"})
                                     << QStringList({"5|||||||A\r\nB", "6|||||||C"}) << "";
        QTest::newRow("blank lines around") << 0 << PublicData << QStringList({"", "A", ""})
                                            << QStringList({"5|||||||A"}) << "";
    }
    void parse()
    {
        QFETCH(int, format);
        QFETCH(int, kind);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, rows);
        QFETCH(QString, error);
        // The 5 is the number given to the first new row, as if four rows were already in the
        // list.
        const ParsedImport p = ParseImportLines(lines, static_cast<ImportFormat>(format), kind, 5);
        QStringList got;
        for (const ImportRow& r : p.rows) {
            got << QStringList({QString::number(r.no), r.start, r.expiry, r.keyword, r.title, r.userId, r.userName,
                                r.content})
                       .join(QLatin1Char('|'));
            // This also runs for the rows kept before a format error, so they too come out ready
            // and checked.
            QCOMPARE(r.status, QStringLiteral("状态:就绪"));
            QVERIFY(r.checked);
        }
        QCOMPARE(got, rows);
        QCOMPARE(p.error, error);
    }

    void templates()
    {
        QCOMPARE(ImportColumns(PublicData).size(), 7);
        // Event data has two columns more than public data.
        QCOMPARE(ImportColumns(EventData).size(), 9);
        QCOMPARE(ImportTemplateText(PublicData), QStringLiteral("有效开始日期\t有效结束日期\t交互标签\t标题\t消息内容\r\n"));
        QCOMPARE(ImportTemplateText(PersonalData),
                 QStringLiteral("有效开始日期\t有效结束日期\t交互标签\t标题\t数据归属ID(成员ID)\t数据归属(成员姓名)\t消息内容\r\n"));
        // This kind's template has no header and separates its records with an empty line, which
        // is the shape that format 0 reads.
        QCOMPARE(ImportTemplateText(7800), QStringLiteral("消息内容数据1\r\n消息内容数据1\r\n\r\n消息内容数据2\r\n消息内容数据2"
                                                          "\r\n\r\n消息内容数据3\r\n消息内容数据3\r\n"));
        QCOMPARE(ImportTemplateFileName(EventData), QStringLiteral("事件数据_导入模版_(制表分隔符).txt"));
        QCOMPARE(ImportTemplateFileName(7800), QStringLiteral("公共数据_导入模版_(空行分隔符).txt"));
        // the wizard's rows carry the name as the owner's name and the text as content
        const ImportRow w = WizardImportRow(4, QStringLiteral("张三"), QStringLiteral("工资: 100"));
        QCOMPARE(w.userName, QStringLiteral("张三"));
        QCOMPARE(w.content, QStringLiteral("工资: 100"));
        QCOMPARE(w.status, QString());
    }

    // The checks in order, the owner looked up by ID or name (ignoring case;
    // two matches refused), and the values of a passing row.
    void validate_data()
    {
        QTest::addColumn<int>("kind");
        // An empty change leaves the row from good() as it is.
        QTest::addColumn<QString>("change");   // field=value
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("owner");    // id|name after the check
        QTest::newRow("start empty") << EventData << "start= " << "\"有效开始时间\"不能为空." << "|";
        // The text has the right shape but is no real date, so a check of the pattern alone would
        // let it through.
        QTest::newRow("start month 13") << EventData << "start=2024-13-01 00:00:00"
                                        << "\"有效开始时间\" 日期格式不正确." << "|";
        QTest::newRow("end malformed") << EventData << "expiry=tomorrow" << "\"有效结束时间\" 日期格式不正确." << "|";
        QTest::newRow("tag blank") << EventData << "keyword=  " << "\"交互标签\"不能为空." << "|";
        QTest::newRow("personal without owner") << PersonalData << ""
                                                << "\"数据归属ID(成员ID)或数据归属(成员姓名)\" 不能同时为空." << "|";
        // The owner is optional for event data, whereas the same row is refused for personal data
        // just above.
        QTest::newRow("event without owner") << EventData << "" << "" << "|";
        // A match rewrites the row: the ID takes the spelling of the member list and the missing
        // name is filled in.
        QTest::newRow("id any case") << PersonalData << "userId=ZhangSan" << "" << "zhangsan|张三";
        QTest::newRow("name") << PersonalData << "userName=王五" << "" << "wangwu|王五";
        // A refused lookup leaves the owner fields as they were typed.
        QTest::newRow("unknown id") << PersonalData << "userId=nobody" << "\"数据归属ID(成员ID)\" nobody 不存在."
                                    << "nobody|";
        QTest::newRow("unknown name") << EventData << "userName=赵六" << "\"数据归属(成员姓名)\" 赵六 不存在."
                                      << "|赵六";
        // Picking either of the two members could store the data under the wrong one, so the
        // message asks for the ID and names the row by its own number, 3.
        QTest::newRow("name of two members") << PersonalData << "userName=李四"
                                             << "\"数据归属(成员姓名)\" 李四 对应 2 个成员, 请改用成员ID (第 3 行)."
                                             << "|李四";
        // Blanks and line ends alone count as no content.
        QTest::newRow("content blank") << PublicData << "content= \r\n" << "\"消息内容\"不能为空." << "|";
        // An unknown name that would fail for event data passes here, since public data does no
        // owner lookup and leaves the field alone.
        QTest::newRow("public ignores owners") << PublicData << "userName=nobody" << "" << "|nobody";
    }
    void validate()
    {
        QFETCH(int, kind);
        QFETCH(QString, change);
        QFETCH(QString, message);
        QFETCH(QString, owner);
        ImportRow r = good();
        const QString field = change.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign, so a value may hold further ones.
        const QString value = change.section(QLatin1Char('='), 1);
        // Maps the field name to the member to overwrite; an empty change matches none and gives a
        // null pointer, which the test below skips.
        QString* target = field == QLatin1String("start")     ? &r.start
                          : field == QLatin1String("expiry")  ? &r.expiry
                          : field == QLatin1String("keyword") ? &r.keyword
                          : field == QLatin1String("userId")  ? &r.userId
                          : field == QLatin1String("userName") ? &r.userName
                          : field == QLatin1String("content") ? &r.content
                                                              : nullptr;
        if (target)
            *target = value;
        ValidatedRecord rec;
        // The 7 is the caller's position of the row and differs from its number 3, so a mix-up of
        // the two would show in rec.index. The call may also change r, which is why the owner is
        // compared afterwards.
        QCOMPARE(ValidateImportRow(r, 7, kind, Members, &rec), message);
        QCOMPARE(r.userId + QLatin1Char('|') + r.userName, owner);
        if (message.isEmpty())
            QCOMPARE(rec.index, 7);
    }

    void validatedValues()
    {
        ImportRow r = good();
        r.userId = QStringLiteral("lisi2");
        r.content = QStringLiteral(" 'x' ");
        ValidatedRecord rec;
        QCOMPARE(ValidateImportRow(r, 0, PersonalData, Members, &rec), QString());
        // The start is counted as if the written time were UTC: 2024-03-01 08:00:00 gives
        // 1709280000 whatever the local zone, and an empty expiry gives 0. Quotes are doubled
        // after trimming, so the content becomes 'x' and then '''x'''.
        QCOMPARE(rec.sqlData, QStringLiteral("1709280000,0,'gz',' it''s ','lisi2','''x'''"));
        r.expiry = QStringLiteral("2024-03-02");
        QCOMPARE(ValidateImportRow(r, 0, PublicData, Members, &rec), QString());
        // A date without a time means midnight, here 1709337600. The row still carries lisi2, but
        // public data has no owner column, so the value is left out.
        QCOMPARE(rec.sqlData, QStringLiteral("1709280000,1709337600,'gz',' it''s ','''x'''"));
    }

    // At most 500 rows a statement, in order; fixed values once per row.
    void batches_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("sizes");
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("500") << 500 << "500";
        QTest::newRow("501") << 501 << "500/1";
        // 1234 = 500 + 500 + 234; the remainder goes into a last, shorter statement.
        QTest::newRow("1234") << 1234 << "500/500/234";
        QTest::newRow("none") << 0 << "";
    }
    void batches()
    {
        QFETCH(int, rows);
        QFETCH(QString, sizes);
        const QList<ImportBatch> b = BuildImportBatches(records(rows), {QStringLiteral("2"), 1700000000, PersonalData,
                                                                        QStringLiteral("ww'1"), QStringLiteral("1000002")});
        // The local string hides the helper of the same name, hence the leading colons.
        QCOMPARE(::sizes(b), sizes);
        // Counts across batch borders: the indexes must run 0, 1, 2 and so on without gap or
        // repeat, and the final count catches rows missing at the end.
        int next = 0;
        for (const ImportBatch& batch : b)
            for (int i : batch.indexes)
                QCOMPARE(i, next++);
        QCOMPARE(next, rows);
    }

    void statement()
    {
        const QList<ImportBatch> b = BuildImportBatches(
            records(2), {QStringLiteral("0"), 1700000000, PersonalData, QStringLiteral("ww'1"), QStringLiteral("7")});
        // The first five values come from ImportFixed and are repeated in front of each record's
        // own text. The corp ID is quoted with its quote doubled, while template and agent ID are
        // written as bare numbers.
        QCOMPARE(b.value(0).sql,
                 QStringLiteral("Insert Into CorpData (uTemplate,CreateTime,DataTag,CorpID,AgentID,StartTime,ExpireTime,"
                                "Keyword,Title,UserID,Content) Values (0,1700000000,7820,'ww''1',7,1709280000,0,'k0','t',"
                                "'','c0'),(0,1700000000,7820,'ww''1',7,1709280000,0,'k1','t','','c1')"));
        // Without an owner the column list drops UserID, so it has to change together with the
        // values that ValidateImportRow writes for the same kind.
        QVERIFY(BuildImportBatches(records(1), {QStringLiteral("0"), 1, PublicData, QString(), QStringLiteral("7")})
                    .value(0)
                    .sql.startsWith(QStringLiteral("Insert Into CorpData (uTemplate,CreateTime,DataTag,CorpID,AgentID,"
                                                   "StartTime,ExpireTime,Keyword,Title,Content) Values (")));
        // Template and agent ID go into the statement unquoted, so an empty or non-numeric text
        // must throw before any SQL is built.
        for (const auto& [tmpl, agent] : QList<QPair<QString, QString>>{{"0", ""}, {"0", "7;drop table x"}, {"x", "7"}})
            QVERIFY_THROWS_EXCEPTION(Error, BuildImportBatches(records(1), {tmpl, 1, PublicData, QString(), agent}));
    }

    // Against the stand-in: 1234 rows in three statements; a failure in the
    // second statement keeps the first stored and reports the rest unsaved;
    // a cancel after the first statement sends no more.
    void againstPeer()
    {
        test::PeerFixture peer(QStringLiteral("pw"));
        // Stays false throughout, so the first two runs can't end by a cancel.
        const std::atomic<bool> go{false};
        QList<ValidatedRecord> recs;
        QList<ImportRow> rows;
        for (int i = 0; i < 1234; ++i) {
            ImportRow r = good();
            // Only the name is given; validation has to find the ID, and the query below reads it
            // back as zhangsan.
            r.userName = QStringLiteral("张三");
            r.content = QStringLiteral("第%1条").arg(i);
            ValidatedRecord rec;
            QCOMPARE(ValidateImportRow(r, i, PersonalData, Members, &rec), QString());
            recs << rec;
        }
        const ImportFixed fixed{QStringLiteral("0"), 1700000000, PersonalData, QStringLiteral("wwx"),
                                QStringLiteral("1000002")};
        QList<ImportBatch> b = BuildImportBatches(recs, fixed);
        QList<int> seen;
        ImportOutcome o = RunImportBatches(b, QStringLiteral("127.0.0.1"), peer.port(), go,
                                           [&](int done, int total) { seen << done * 10 + total; });
        QCOMPARE(o.stored, QList<int>({0, 1, 2}));
        QCOMPARE(seen, QList<int>({13, 23, 33}));
        QCOMPARE(o.report(b), QStringLiteral("完成导入，请确认.共 1234 条记录"));
        // The calls without host and port below go to the current server, so it has to be set
        // before the first of them.
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        // An equal minimum and maximum of UserID shows that all the stored rows have the same
        // owner.
        Dataset d = RemoteQuery(QStringLiteral("select count(*),min(UserID),max(UserID),min(DataTag) from CorpData "
                                               "where CorpID='wwx'"));
        d.first();
        QCOMPARE(d.asInteger(0), 1234);
        QCOMPARE(d.asText(1), QStringLiteral("zhangsan"));
        QCOMPARE(d.asText(2), QStringLiteral("zhangsan"));
        QCOMPARE(d.asInteger(3), PersonalData);

        // Empties the table so that the next count shows what the failing run alone has stored.
        RemoteExec(QStringLiteral("delete from CorpData"));
        // Spoils the second statement as a whole, its 500 good rows included. Statements take
        // effect one by one, so the first is already stored by then.
        b[1].sql += QStringLiteral(",(no such value)");
        o = RunImportBatches(b, QStringLiteral("127.0.0.1"), peer.port(), go);
        QCOMPARE(o.stored, QList<int>({0}));
        // Batch positions count from 0 while the report counts from 1, so position 1 appears there
        // as 第 2 批.
        QCOMPARE(o.failedBatch, 1);
        QVERIFY(!o.error.isEmpty());
        QCOMPARE(o.storedRows(b), 500);
        // The third batch is not sent after the failure, so 500 + 234 = 734 rows are reported as
        // unsaved.
        QCOMPARE(o.report(b), QStringLiteral("导入失败 (第 2 批): ") + o.error
                                  + QStringLiteral("\r\n已保存 1 批 (500 条记录): 第 1 批\r\n未保存 2 批 (734 条记录), "
                                                   "仍保持勾选, 可再次导入."));
        d = RemoteQuery(QStringLiteral("select count(*) from CorpData"));
        d.first();
        QCOMPARE(d.asInteger(0), 500);

        RemoteExec(QStringLiteral("delete from CorpData"));
        std::atomic<bool> stop{false};
        // The callback raises the flag once the first statement is done, and the run stops before
        // the second. That one is still the spoiled statement, so sending it would end in a
        // failure instead of a cancel.
        o = RunImportBatches(b, QStringLiteral("127.0.0.1"), peer.port(), stop, [&](int, int) { stop = true; });
        QVERIFY(o.cancelled);
        QCOMPARE(o.stored, QList<int>({0}));
        QVERIFY(o.report(b).startsWith(QStringLiteral("导入已取消.\r\n已保存 1 批 (500 条记录)")));
    }
};

QTEST_GUILESS_MAIN(TestBulkImport)
#include "tst_bulk_import.moc"
