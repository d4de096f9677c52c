// Opens a scheme of 100,000 recipients, each with extra content, into the
// pending list model, against the same rows read by a bare query.
#include "BenchUtil.h"

#include "common/Settings.h"
#include "compose/Recipients.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <vector>

using namespace tulvex;

namespace {

constexpr int Rows = 100000;
// The project key written into each seeded row and used as the filter by both timed reads, so the
// two read the same rows.
constexpr qint64 Scheme = 1;

void seed(const QSqlDatabase& db)
{
    // A copied QSqlDatabase refers to the same connection, so the queries made on db below run
    // inside the transaction opened on conn.
    QSqlDatabase conn = db;
    // One transaction for all 200,000 inserts; without it each would be committed by itself and
    // seeding would take far longer.
    InTransaction(conn, [&] {
        QSqlQuery rec(db);
        rec.prepare(QStringLiteral("Insert Into SendSMS(uSendProject,Name,PhoneNumber,CurrentType) values (?,?,?,0)"));
        QSqlQuery extra(db);
        extra.prepare(QStringLiteral("Insert Into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?,?)"));
        for (int i = 0; i < Rows; ++i) {
            rec.addBindValue(Scheme);
            rec.addBindValue(QStringLiteral("收信人%1").arg(i));
            // Four is a minimum width: 7 gives 13800000007, while 12345 is not cut and gives the
            // longer 138000012345.
            rec.addBindValue(QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0')));
            rec.exec();
            // The new recipient's key ties the extra row to it, so it has to be read before rec
            // runs again.
            extra.addBindValue(rec.lastInsertId());
            extra.addBindValue(QStringLiteral("{姓名}收信人%1{/}{部门}销售部{/}{工资}%2.00").arg(i).arg(3000 + i % 5000));
            extra.exec();
        }
    });
}

struct BareRow {
    int tag;
    int status;
    QString name;
    qint64 id;
    QString extra;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    LocalDatabase::open(dir.path(), Settings());
    QSqlDatabase db = LocalDb();
    seed(db);

    // anchor: the same rows by a bare query into a vector
    auto t0 = std::chrono::steady_clock::now();
    std::vector<BareRow> bare;
    bare.reserve(Rows);
    {
        QSqlQuery q(db);
        // Forward-only spares Qt from caching rows already passed, which keeps the anchor lean.
        q.setForwardOnly(true);
        // The left join yields one row per extra content, so the count matches Rows because seed
        // adds exactly one for each recipient.
        q.prepare(QStringLiteral("Select a.Tag,a.Status,a.Name,a.Uniqid,b.ExcelText From SendSMS a Left join "
                                 "SendSMS_Content_Excel b on a.Uniqid=b.uSendSMS where a.uSendProject=? "
                                 "order by a.Uniqid, b.Uniqid"));
        q.addBindValue(Scheme);
        q.exec();
        while (q.next())
            bare.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toLongLong(),
                            q.value(4).toString()});
    }
    const double selectOnly = bench::seconds(t0);

    t0 = std::chrono::steady_clock::now();
    RecipientListModel pending(true);
    RecipientListModel sent(false);
    RecipientLists lists = LoadRecipients(db, Scheme);
    pending.setRows(std::move(lists.pending));
    sent.setRows(std::move(lists.sent));
    const double open = bench::seconds(t0);
    // Seeding leaves Status unset and expects all rows to load as pending; a short count on either
    // side ends the run before any figure is printed.
    if (pending.rowCount() != Rows || bare.size() != size_t(Rows))
        return 1;

    bench::print("open_100k_s", open);
    bench::print("select_only_s", selectOnly);
    bench::print("open_ratio", open / selectOnly);
    // The peak covers the whole process, including seeding and the bare vector, which is still
    // alive here.
    bench::print("peak_rss_mb", bench::peakRssMb());
    // Qt warns when a connection is removed while a handle to it is held, so this one is dropped
    // before the close.
    db = QSqlDatabase();
    LocalDatabase::close();
    return 0;
}
