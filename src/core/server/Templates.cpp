/*
 * Builds the SQL for template rows, checks what the user typed and moves title pictures to and
 * from the server. The functions that return SQL or text have no side effects; SaveTemplate and
 * DownloadTemplatePicture do the transfers and report failure by throwing Error. A save uploads
 * the picture, puts the returned path into the record and only then builds the statement from it.
 * SaveTemplate does not call CheckTemplate, so the caller has to run that check first.
 */
#include "server/Templates.h"

#include "common/Error.h"
#include "server/Browser.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tulvex::server {

QString TemplateListSql()
{
    return QStringLiteral("select * from wx_template");
}

TemplateProblem CheckTemplate(const TemplateRecord& r)
{
    using P = TemplateProblem;
    // Name and address are trimmed for the test, so a text of spaces counts as missing.
    if (r.name.trimmed().isEmpty())
        return {P::Name, QStringLiteral("请输入模版名称.")};
    if (r.url.trimmed().isEmpty())
        return {P::Url, QStringLiteral("请输入链接地址.")};
    // The summary is demanded only while hasSummary is set; without the flag an empty one passes.
    if (r.hasSummary && r.summary.isEmpty())
        return {P::Summary, QStringLiteral("指定摘要.")};
    return {};
}

QString SaveTemplateSql(const TemplateRecord& r)
{
    const QString flag = r.hasSummary ? QStringLiteral("1") : QStringLiteral("0");
    const QString crlf = QStringLiteral("\r\n");
    // Key 0 selects the insert, any other key the update of that row: key 12 ends in "where
    // uniqid=12". Both write the same five columns, so a new column has to be added to both.
    if (r.key == 0)
        return QStringLiteral("Insert Into wx_template(name,pic_url,url,isDescription,Description)") + crlf
               + QStringLiteral("select '") + SQLQuote(r.name) + QStringLiteral("','") + SQLQuote(r.picture)
               + QStringLiteral("','") + SQLQuote(r.url) + QStringLiteral("',") + flag + QStringLiteral(",'")
               + SQLQuote(r.summary) + QLatin1Char('\'');
    return QStringLiteral("update wx_template set") + crlf + QStringLiteral("name='") + SQLQuote(r.name) + QLatin1Char('\'')
           + crlf + QStringLiteral(",pic_url='") + SQLQuote(r.picture) + QLatin1Char('\'') + crlf + QStringLiteral(",url='")
           + SQLQuote(r.url) + QLatin1Char('\'') + crlf + QStringLiteral(",Description='") + SQLQuote(r.summary)
           + QLatin1Char('\'') + crlf + QStringLiteral(",isDescription=") + flag + crlf + QStringLiteral("where uniqid=")
           + QString::number(r.key);
}

QString DeleteTemplatesSql(const QList<qint64>& keys)
{
    return QStringLiteral("Delete From wx_template where Uniqid in (") + KeyList(keys) + QLatin1Char(')');
}

QString TemplateUsageSql(const QList<qint64>& keys)
{
    // Records marked as deleted (isdel not 0) do not count as users of a template.
    return QStringLiteral("select count(*) from CorpData where isdel=0 and uTemplate in (") + KeyList(keys)
           + QLatin1Char(')');
}

QString TemplateDeleteQuestion(int count, const QString& firstName, qint64 usedBy)
{
    // With count 3 and usedBy 5 the text asks about 3 items and adds a second line naming the 5
    // records; with usedBy 0 that line is left out.
    QString q = count == 1 ? QStringLiteral("是否要删除: ") + firstName
                           : QStringLiteral("是否要删除选中的 ") + QString::number(count) + QStringLiteral(" 个项?");
    if (usedBy > 0)
        q += QStringLiteral("\r\n注意: 有 ") + QString::number(usedBy)
             + QStringLiteral(" 条业务数据使用此模版, 删除后这些数据将不再有图文模版.");
    return q;
}

bool TemplatePictureTooLarge(qint64 bytes)
{
    // The limit itself is accepted: 500000 bytes pass, 500001 do not.
    return bytes > MaxTemplatePictureBytes;
}

QList<QPair<QString, QString>> TemplateLinkPresets(const QString& oauthHost)
{
    return {{QStringLiteral("列表样式链接地址(默认)"), QStringLiteral("http://域名:端口/tpl/index.aspx?id=[%s] ")},
            {QStringLiteral("文章样式链接地址(tplArticle)"), QStringLiteral("http://域名:端口/tpl/tplArticle.aspx?id=%s")},
            {QStringLiteral("表格样式链接地址(tplTable)"), QStringLiteral("http://域名:端口/tpl/tplTable.aspx?id=%s")},
            {QStringLiteral("带权限验证链接"),
             QStringLiteral("https://") + oauthHost
                 + QStringLiteral("/connect/oauth2/authorize?appid=CORPID&redirect_uri=REDIRECT_URI&response_type=code"
                                  "&scope=SCOPE&state=STATE#wechat_redirect")}};
}

QString TemplatePictureFileName(const QString& storedPath)
{
    // Either kind of slash may end the folder part, so the later one counts: "a/b\c.png" has them
    // at 1 and 3 and gives "c.png". Without a slash both searches return -1, and mid(0) takes the
    // whole text.
    const qsizetype cut = qMax(storedPath.lastIndexOf(QLatin1Char('/')), storedPath.lastIndexOf(QLatin1Char('\\')));
    const QString name = storedPath.mid(cut + 1);
    // A path ending in a slash leaves an empty name. A colon is refused because on Windows it can
    // name a drive or a file stream.
    bool unsafe = name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")
                  || name.contains(QLatin1Char(':'));
    for (const QChar c : name)
        unsafe = unsafe || c.unicode() < 0x20 || c.unicode() == 0x7f;
    if (unsafe)
        throw Error(QStringLiteral("图片文件名无效: ") + storedPath);
    return name;
}

TemplateRecord SaveTemplate(TemplateRecord r, const QString& pictureFile, const QString& host, int port)
{
    // Without a new file r.picture stays as it came in, so editing other fields keeps the stored
    // picture.
    if (!pictureFile.isEmpty()) {
        QFile f(pictureFile);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("无法读取图片: ") + pictureFile);
        // Tested before the file is read into memory and sent.
        if (TemplatePictureTooLarge(f.size()))
            throw Error(QStringLiteral("图片过大,请选择500KB以下的图片"));
        const QString stored = RemoteUpload(f.readAll(), host, port);
        if (stored.isEmpty())
            throw Error(QStringLiteral("图片上传失败, 模版没有保存."));
        r.picture = stored;
    }
    // The condition is built from the key as it is before the assignment, so it reads "uniqid=0"
    // for a new template; afterwards r.key holds what SaveConfirmed returned.
    r.key = SaveConfirmed(SaveTemplateSql(r), r.key, QStringLiteral("wx_template"),
                          QStringLiteral("uniqid=") + QString::number(r.key), QStringLiteral("模版"), host, port);
    return r;
}

QString DownloadTemplatePicture(const QString& storedPath, const QString& folder, const QString& host, int port)
{
    // The name is checked first, so a refused path causes no request and creates no folder.
    const QString name = TemplatePictureFileName(storedPath);
    const QByteArray bytes = RemoteDownload(storedPath, host, port);
    if (bytes.isEmpty())
        throw Error(QStringLiteral("服务器没有返回图片: ") + storedPath);
    // The result is not looked at here: a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an earlier picture of that name as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw Error(QStringLiteral("无法保存图片: ") + QDir::toNativeSeparators(path));
    return path;
}

} // namespace tulvex::server
