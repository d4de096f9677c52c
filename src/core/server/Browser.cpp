/*
 * Builds the conditions, statements and display texts behind the server's record windows and loads
 * their pages. A BrowserParams describes one window. BrowserCondition starts from its base
 * condition and appends the operator's choices from a BrowserFilter as clauses that begin with "
 * and ". LoadBrowserPage takes the finished text, counts the matching rows, lets PageState work
 * out the page count and then queries one page, handing an Error back as text. The helpers at the
 * end confirm saves and prepare numbers, keys and row details.
 */
#include "server/Browser.h"

#include "common/Error.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QDateTime>
#include <QHash>

namespace tulvex::server {

QString DataTagName(int nm)
{
    // Built on the first call and shared afterwards. The captions are not unique (8890 and 10030
    // read the same), so a number cannot be found back from its text.
    static const QHash<int, QString> names = {
        {6810, QStringLiteral("内置标准作业")}, {6820, QStringLiteral("自定义作业")},
        {7810, QStringLiteral("公共数据")},     {7820, QStringLiteral("个人数据")},
        {7830, QStringLiteral("事件数据")},     {8810, QStringLiteral("业务数据中心")},
        {8830, QStringLiteral("微信消息中心")}, {8840, QStringLiteral("微信通讯录")},
        {8850, QStringLiteral("微信授权配置")}, {8855, QStringLiteral("业务报表管理")},
        {8856, QStringLiteral("业务报表授权")}, {8860, QStringLiteral("参数配置")},
        {8870, QStringLiteral("权限管理")},     {8880, QStringLiteral("作业计划")},
        {8890, QStringLiteral("系统日志")},     {9810, QStringLiteral("用户消息")},
        {9820, QStringLiteral("应用消息")},     {10020, QStringLiteral("作业日志")},
        {10030, QStringLiteral("系统日志")},
    };
    return names.value(nm);
}

BrowserParams JobScheduleBrowser()
{
    BrowserParams p;
    p.codeId = 30;
    p.kindsUnder = 6800;
    p.table = QStringLiteral("jobschedule");
    p.baseCondition = QStringLiteral("isdel=0");
    p.pageOrder = QStringLiteral("UNIQID");
    p.masterCaption = QStringLiteral("作业计划");
    // BrowserFilter::field and initialField are indexes into this list, so a new entry in front
    // shifts what they select. No dateKinds are set here, which makes BrowserCondition ignore the
    // filter's dates.
    p.fields = {{QStringLiteral("作业类型"), QStringLiteral("DataTag"), SearchField::Kind},
                {QStringLiteral("作业名称"), QStringLiteral("Name"), SearchField::Like},
                {QStringLiteral("已启用"), QStringLiteral("enable"), SearchField::YesNo}};
    p.detailsWidth = 10;
    return p;
}

BrowserParams SystemLogBrowser()
{
    BrowserParams p;
    p.codeId = 100;
    p.kindsUnder = 10000;
    p.table = QStringLiteral("systemlogs");
    // True for every row. It is needed because the later clauses start with " and " and must have
    // a condition in front of them.
    p.baseCondition = QStringLiteral("1=1");
    p.pageOrder = QStringLiteral("createtime desc");
    p.masterCaption = QStringLiteral("系统日志");
    p.dateKinds = {{QStringLiteral("日期"), DateColumn::CreatedText}};
    p.fields = {{QStringLiteral("日志类型"), QStringLiteral("DataTag"), SearchField::Kind},
                {QStringLiteral("errcode"), QStringLiteral("errcode"), SearchField::Like},
                {QStringLiteral("描述"), QStringLiteral("remark"), SearchField::Like}};
    p.detailsWidth = 8;
    return p;
}

QString NoKindsWarning(const BrowserParams& p)
{
    return QStringLiteral("请勾选左侧") + p.masterCaption + QStringLiteral("列表.");
}

// Puts "!" before each wildcard and before "!" itself, so "50%!" becomes "50!%!!". The quoting for
// the SQL string comes last, on the marked text.
QString LikeBody(const QString& keyword)
{
    QString out;
    out.reserve(keyword.size() + 8);
    for (const QChar c : keyword) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('[') || c == QLatin1Char('!'))
            out += QLatin1Char('!');
        out += c;
    }
    return SQLQuote(out);
}

// The escape clause belongs with the marks LikeBody inserts: without it each "!" would be compared
// as an ordinary character. A caller that builds its own pattern from LikeBody has to add the
// clause too.
QString LikeLiteral(const QString& keyword)
{
    return QLatin1Char('\'') + LikeBody(keyword) + QStringLiteral("' escape '!'");
}

// Date and clock are read as they stand, so no time zone or summer-time shift enters the result:
// 1970-01-02 01:00:00 gives 1 * 86400 + 3600 = 90000. Milliseconds are cut off.
qint64 LocalUnixSeconds(const QDateTime& t)
{
    // wall-clock seconds, as the server's UNIX_TIMESTAMP counts them
    return QDate(1970, 1, 1).daysTo(t.date()) * 86400 + t.time().msecsSinceStartOfDay() / 1000;
}

namespace {

// The range takes in both end days, from 00:00:00 of `begin` to 23:59:59 of `end`. With the same
// day for both, the seconds forms span 86399 seconds.
QString dateClause(DateColumn column, const QDate& begin, const QDate& end)
{
    const QString b = begin.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const QString e = end.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
    const auto seconds = [&](const char* column) {
        return QLatin1String(column)
               + QString::number(LocalUnixSeconds(QDateTime(begin, QTime(0, 0, 0))))
               + QStringLiteral(" and ") + QString::number(LocalUnixSeconds(QDateTime(end, QTime(23, 59, 59))));
    };
    switch (column) {
    case DateColumn::CreatedSeconds:
        return seconds(" and createtime between ");
    case DateColumn::StartSeconds:
        return seconds(" and StartTime between ");
    case DateColumn::ExpirySeconds:
        return seconds(" and ExpireTime between ");
    case DateColumn::NoExpiry:
        return QStringLiteral(" and ExpireTime=0");
    case DateColumn::CreatedText:
        return QStringLiteral(" and createtime between '") + b + QStringLiteral("' and '") + e + QLatin1Char('\'');
    }
    return QString();
}

// Kind, Agent, Member and Template search by name although the row holds a number or an ID: the
// subquery finds the keys whose name matches, and the row's column is tested against them.
QString keywordClause(const BrowserParams& p, const SearchField& f, const QString& keyword, const QString& corpId)
{
    const QString like = LikeLiteral(keyword);
    switch (f.match) {
    case SearchField::Kind:
        return QStringLiteral(" and ") + f.field + QStringLiteral(" in (select NM from _MainMenu where upperNM=")
               + QString::number(p.kindsUnder) + QStringLiteral(" and Caption like ") + like + QLatin1Char(')');
    case SearchField::Agent:
        return QStringLiteral(" and ") + f.field
               + QStringLiteral(" in (select agentid from wx_agentlist(nolock) where isdel=0 and corpid='")
               + SQLQuote(corpId) + QStringLiteral("' and name like ") + like + QLatin1Char(')');
    case SearchField::Member:
        return QStringLiteral(" and ") + f.field
               + QStringLiteral(" in (select userid from wx_userlist where isdel=0 and corpid='") + SQLQuote(corpId)
               + QStringLiteral("' and name like ") + like + QLatin1Char(')');
    case SearchField::Template:
        return QStringLiteral(" and ") + f.field
               + QStringLiteral(" in (select uniqid from wx_template where isdel=0 and name like ") + like + QLatin1Char(')');
    case SearchField::Number: {
        // a whole number or nothing matches: the keyword never reaches the text
        bool ok = false;
        const qint64 n = keyword.toLongLong(&ok);
        // A column is never unequal to itself, and a null compares as unknown, so a keyword such
        // as "12a" yields an empty list instead of an SQL error.
        return QStringLiteral(" and ") + f.field + (ok ? QLatin1Char('=') + QString::number(n) : QStringLiteral("<>") + f.field);
    }
    case SearchField::Like:
        return QStringLiteral(" and ") + f.field + QStringLiteral(" like ") + like;
    case SearchField::YesNo: {
        // -1 equals neither value of a 0/1 flag, so a mistyped word shows an empty list rather
        // than an unfiltered one.
        const int v = keyword == QStringLiteral("是") ? 1 : keyword == QStringLiteral("否") ? 0 : -1;
        return QStringLiteral(" and ") + f.field + QLatin1Char('=') + QString::number(v);
    }
    }
    return QString();
}

} // namespace

QString BrowserCondition(const BrowserParams& p, const BrowserFilter& f, bool* noKinds)
{
    *noKinds = false;
    // With kinds 6810 and 6820 checked in the job schedule, the result is: isdel=0 and DataTag in
    // ('6810','6820').
    QString c = p.baseCondition;
    if (p.corpScoped)
        c += QStringLiteral(" and corpid='") + SQLQuote(f.corpId) + QLatin1Char('\'');
    // An empty tree or a fully checked one adds no clause, so rows whose DataTag is missing from
    // the tree are shown as well.
    if (f.haveTree && !f.allKinds) {
        if (f.kinds.isEmpty()) {
            *noKinds = true;
            return QString();
        }
        QStringList quoted;
        for (int k : f.kinds)
            quoted.append(QLatin1Char('\'') + QString::number(k) + QLatin1Char('\''));
        c += QStringLiteral(" and DataTag in (") + quoted.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    // An index outside the list, -1 included, means no date clause; this also covers windows
    // without date kinds.
    if (f.dateKind >= 0 && f.dateKind < p.dateKinds.size())
        c += dateClause(p.dateKinds[f.dateKind].column, f.begin, f.end);
    // A keyword of blanks counts as none. Otherwise it would become a search for an empty value.
    const QString keyword = f.keyword.trimmed();
    if (!keyword.isEmpty() && f.field >= 0 && f.field < p.fields.size())
        c += keywordClause(p, p.fields[f.field], keyword, f.corpId);
    return c;
}

QString BrowserPageSql(const BrowserParams& p, const QString& condition, int page, int pageSize)
{
    return BuildPagedSQL(p.table, p.selectList, condition, QStringLiteral("ROWS_NO"), p.pageOrder, page, pageSize);
}

QString FilterTreeSql(int codeId)
{
    return QStringLiteral("select * from _MainMenu where codeid=") + QString::number(codeId)
           + QStringLiteral(" and isdel=0 Order by OrderID");
}

const QList<PageSizeItem>& PageSizeItems()
{
    // The first entry, "no paging", is really a page of 100000 rows, so a larger result is still
    // split.
    static const QList<PageSizeItem> items = {
        {QStringLiteral("无"), 100000},          {QStringLiteral("页行数:100"), 100},
        {QStringLiteral("页行数:200"), 200},     {QStringLiteral("页行数:500"), 500},
        {QStringLiteral("页行数:1000"), 1000},   {QStringLiteral("页行数:5000"), 5000},
    };
    return items;
}

void PageState::setTotal(qint64 total)
{
    total_ = total < 0 ? 0 : total;
    // Rounds up: 250 records at 100 a page give 2 full pages and 1 for the rest, 3 in all. No
    // records give 0 pages.
    pageCount_ = static_cast<int>(total_ / pageSize_ + (total_ % pageSize_ ? 1 : 0));
}

bool PageState::previous()
{
    if (page_ <= 1) {
        page_ = 1;
        return false;
    }
    --page_;
    return true;
}

bool PageState::next()
{
    // An empty result has a page count of 0 but is still shown as page 1. At the last page the
    // page stays and false tells the caller that no load is due.
    const int last = pageCount_ < 1 ? 1 : pageCount_;
    if (page_ + 1 > last) {
        page_ = last;
        return false;
    }
    ++page_;
    return true;
}

QString PageState::statusText() const
{
    return QStringLiteral(" 第 ") + QString::number(page_) + QStringLiteral(" 页 ") + QStringLiteral("共 ")
           + QString::number(pageCount_) + QStringLiteral(" 页  [总记录数: ") + QString::number(total_)
           + QLatin1Char(']');
}

BrowserPage LoadBrowserPage(const BrowserParams& p, const QString& condition, int page, int pageSize,
                            const QString& host, int port)
{
    BrowserPage out;
    out.pageSize = pageSize;
    out.page = page < 1 ? 1 : page;
    // Reads out.page at the time of the call, so it can be run again after the page moves. The
    // first run comes before any remote call, which keeps the statement available when the count
    // fails.
    const auto pageSql = [&] { return BrowserPageSql(p, condition, out.page, pageSize); };
    out.pageSql = pageSql();
    try {
        PageState state;
        state.setPageSize(pageSize);
        state.setTotal(RemoteCount(p.table, condition, host, port));
        out.total = state.total();
        out.pageCount = state.pageCount();
        // rows removed since the last count: show the last page there is
        if (out.page > out.pageCount && out.pageCount > 0) {
            // For example, page 7 is asked for and 250 rows are left at 100 a page: the count
            // gives 3 pages, so page 3 is loaded with a new statement.
            out.page = out.pageCount;
            out.pageSql = pageSql();
        }
        out.rows = RemoteQuery(out.pageSql, host, port);
    } catch (const Error& e) {
        // Values already set stay in place: when the count came and the rows did not, total and
        // pageCount are still filled.
        out.failure = e.text();
    }
    return out;
}

// The number is printed anew from the parsed value, so nothing else of the typed text gets into a
// statement: " 007 " returns "7". Empty text and values beyond 64 bits throw like any other
// non-number.
QString WholeNumber(const QString& text, const char* what)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("不是数字 (") + QLatin1String(what) + QStringLiteral("): ") + text);
    return QString::number(n);
}

qint64 SaveConfirmed(const QString& sql, qint64 key, const QString& table, const QString& existsCondition,
                     const QString& what, const QString& host, int port)
{
    const qint64 id = RemoteExecConfirmed(sql, host, port);
    if (key == 0) {
        if (id <= 0)
            throw Error(QStringLiteral("服务器没有确认保存, ") + what + QStringLiteral("未保存."));
        return id;
    }
    // An update can run without an error and still touch no row, for instance when the record was
    // removed meanwhile. The condition has to single out the record, since two matches fail just
    // as none does.
    if (RemoteCount(table, existsCondition, host, port) != 1)
        throw Error(QStringLiteral("服务器没有确认保存, ") + what + QStringLiteral("已不存在."));
    return key;
}

// An empty list gives an empty text, which makes "in ()" invalid SQL, so callers need at least one
// key.
QString KeyList(const QList<qint64>& keys)
{
    QStringList k;
    for (qint64 key : keys)
        k.append(QString::number(key));
    return k.join(QLatin1Char(','));
}

QString DetailsText(const QStringList& captions, const QStringList& values, int width)
{
    QStringList lines;
    // value(i) gives an empty text when there are fewer values than captions, so such a caption
    // keeps its line.
    for (int i = 0; i < captions.size(); ++i)
        lines.append(QLatin1Char('[') + PadCaption(captions[i], width) + QStringLiteral("]:") + values.value(i));
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace tulvex::server
