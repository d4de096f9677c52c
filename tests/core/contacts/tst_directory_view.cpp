// The stored directory as the directory window reads it: code tables, the
// typed-text search codes, the department tree (cycles, paths) and the
// filtered, paged member list.
#include "TempDataDir.h"

#include "contacts/DirectoryView.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

// The database is filled once in initTestCase and no test function writes to it, so they can run
// in any order. The expected ids and totals further down depend on these rows.
class TestDirectoryView : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;

    // Keeps the order of the page's rows, so comparing the result checks the sorting as well as
    // the selection.
    static QStringList userids(const DirectoryPage& p)
    {
        QStringList out;
        for (const DirectoryRow& r : p.rows)
            out << r.member.userid;
        return out;
    }

private slots:
    void initTestCase()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
        const QSqlDatabase db = LocalDb();
        // Company c gets the chain 1, 2, 7 and the branch 1, 9. Company o reuses id 1, so a load
        // that ignored corpid would find five departments instead of four.
        ExecSQL(db, "insert into wx_department(corpid,id,name,parentid) values "
                    "('c',1,'总部',0),('c',2,'研发部',1),('c',7,'一组',2),('c',9,'市场部',1),('o',1,'别家',0)");
        // The columns are userid, name, department list, gender and status. Member b sits in two
        // departments, and the gender x of d is not a number.
        const char* members[][5] = {{"a", "张三", "[7]", "1", "1"}, {"b", "李四", "[2,9]", "2", "4"},
                                    {"c", "王五", "[9]", "0", "2"}, {"d", "赵六", "[1]", "x", "1"}};
        // The mobile number ends in the userid, so the keyword 138000000c can match only c.
        for (const auto& m : members)
            ExecSQL(db, "insert into wx_userlist(corpid,userid,name,department,gender,status,mobile) values ('c',?,?,?,?,?,?)",
                    {m[0], m[1], m[2], m[3], m[4], QString("138000000") + m[0]});
        // A member of the other company, in a department with the same id 1, who must not appear
        // in any list of company c.
        ExecSQL(db, "insert into wx_userlist(corpid,userid,name,department) values ('o','z','别人','[1]')");
    }

    void codeTables_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("follow");
        QTest::newRow("0") << "0" << "未定义" << "" << "未关注";
        QTest::newRow("1") << "1" << "男" << "已激活" << "已关注";
        QTest::newRow("2") << "2" << "女" << "禁用" << "禁用";
        QTest::newRow("4") << "4" << "" << "未激活" << "未关注";
        // A number outside the table gives an empty text in all three columns.
        QTest::newRow("other number") << "7" << "" << "" << "";
        // Text that is no number gets a default instead of an empty result: gender reads as for 0,
        // status as for 4.
        QTest::newRow("not a number") << "abc" << "未定义" << "未激活" << "未关注";
    }
    void codeTables()
    {
        QFETCH(QString, code);
        QFETCH(QString, gender);
        QFETCH(QString, status);
        QFETCH(QString, follow);
        QCOMPARE(DirectoryGenderText(code), gender);
        QCOMPARE(DirectoryStatusText(code), status);
        QCOMPARE(DirectoryFollowText(code), follow);
    }

    void searchCodes_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("male") << "gender" << "男" << "1";
        QTest::newRow("undefined") << "gender" << "未定义" << "0";
        // A word is looked up only among the words of its own field, so a status word under gender
        // gives -1.
        QTest::newRow("gender unknown") << "gender" << "已激活" << "-1";
        QTest::newRow("status as shown: 已激活") << "status" << "已激活" << "1";
        QTest::newRow("status as shown: 未激活") << "status" << "未激活" << "4";
        QTest::newRow("status as shown: 禁用") << "status" << "禁用" << "2";
        // The status field takes the follow words too. Codes 0 and 4 both show 未关注, and the search
        // settles on 4.
        QTest::newRow("follow text") << "status" << "未关注" << "4";
        QTest::newRow("status unknown") << "status" << "男" << "-1";
    }
    void searchCodes()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(DirectorySearchCode(field, text), code);
    }

    void treeKeepsCyclesAtTheTop()
    {
        // Each entry starts with id, name and parent id. Entry 2 is its own parent, 3 and 4 name
        // each other, and 5 to 8 form a chain below 1.
        const DepartmentTree t = BuildDepartmentTree({{1, "根", 0, 0}, {2, "自指", 2, 0}, {3, "甲", 4, 0}, {4, "乙", 3, 0},
                                                      {5, "子", 1, 0}, {6, "孙", 5, 0}, {7, "曾孙", 6, 0}, {8, "玄孙", 7, 0}});
        QCOMPARE(t.parent.at(0), -1);
        QCOMPARE(t.parent.at(1), -1);   // names itself
        // Which of the two becomes a top entry is left open; one of them must, or walking up the
        // parents would not end.
        QVERIFY(t.parent.at(2) == -1 || t.parent.at(3) == -1);   // the cycle is broken
        // The parent is a position in the list, not an id: department 5 is at position 4 and its
        // parent 1 at position 0.
        QCOMPARE(t.parent.at(4), 0);
        // Unlike parent, path takes a department id: 7 is 曾孙, with exactly three ancestors.
        QCOMPARE(t.path(7), QString("根\\子\\孙\\曾孙"));
        QCOMPARE(t.path(8), QString("子\\孙\\曾孙\\玄孙"));   // three ancestors at most
        // An unknown id gives an empty path.
        QCOMPARE(t.path(99), QString());
    }

    void pages_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QList<qint64>>("checked");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("found");
        using L = QList<qint64>;
        QTest::newRow("all of one company") << true << L{} << "" << "" << QStringList{"a", "b", "c", "d"};
        // Member b is listed in 2 and 9, and having 9 checked is enough to find it.
        QTest::newRow("a member of two departments stays") << false << L{9} << "" << "" << QStringList{"b", "c"};
        QTest::newRow("nothing checked") << false << L{} << "" << "" << QStringList{};
        QTest::newRow("status as shown") << true << L{} << "status" << "未激活" << QStringList{"b"};
        QTest::newRow("gender") << true << L{} << "gender" << "女" << QStringList{"b"};
        QTest::newRow("mobile prefix") << true << L{} << "mobile" << "138000000c" << QStringList{"c"};
        // The keyword is part of a department name: 市场 matches 市场部 with id 9, which leads to b and
        // c.
        QTest::newRow("department name") << true << L{} << "department" << "市场" << QStringList{"b", "c"};
        // The quote must reach the query as plain text; it finds nobody and causes no SQL error.
        QTest::newRow("quote in keyword") << true << L{} << "name" << "张'" << QStringList{};
    }
    void pages()
    {
        QFETCH(bool, all);
        QFETCH(QList<qint64>, checked);
        QFETCH(QString, field);
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        const DepartmentTree tree = LoadDepartmentTree(LocalDb(), "c");
        QCOMPARE(tree.departments.size(), 4);
        DirectoryFilter f{"c", all, checked, field, keyword};
        // With 100 rows to a page everything found is on page 1, so the total must equal the
        // number of rows.
        const DirectoryPage p = QueryDirectoryPage(LocalDb(), tree, f, 1, 100);
        QCOMPARE(userids(p), found);
        QCOMPARE(p.total, found.size());
    }

    void paging()
    {
        const DepartmentTree tree = LoadDepartmentTree(LocalDb(), "c");
        DirectoryFilter f{"c", true, {}, {}, {}};
        DirectoryPage p = QueryDirectoryPage(LocalDb(), tree, f, 2, 3);
        // Four members at three to a page leave only the fourth, d, for page 2.
        QCOMPARE(userids(p), QStringList{"d"});
        QCOMPARE(DirectoryStatusLine(p), QString(" 第 2 页 共 2 页  [总记录数: 4]"));
        p = QueryDirectoryPage(LocalDb(), tree, f, 9, 3);   // past the end: the last page
        QCOMPARE(p.page, 2);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryView)
#include "tst_directory_view.moc"
