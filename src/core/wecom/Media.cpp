/*
 * Uploads local files as multipart forms and returns what the server gives for them: a media id
 * from UploadMedia, a public address from PublicPictureUrl. Both go through PostMultipartFile,
 * which reads the file, builds the body and posts it. Its failures come back as ordinary text, so
 * the two callers recognise them by the text not parsing as a JSON object. PublicPictureUrl also
 * keeps its results in the wx_pic table and asks there before uploading.
 */
#include "wecom/Media.h"

#include "codecs/Codecs.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "net/HttpTransport.h"
#include "store/Sql.h"
#include "wecom/Json.h"
#include "wecom/Tokens.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>

namespace tulvex {

namespace {

// Percent-encodes a query value, so that "&", "=" or "+" inside a token cannot split or alter the
// query.
QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A file name as it may stand in a quoted header parameter.
QByteArray headerSafeFileName(const QString& path)
{
    QString name = path;
    // lastIndexOf gives -1 for an absent separator, so the larger index is the last separator of
    // either style; with neither present the name stays whole.
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QByteArray out = name.toUtf8();
    // A raw quote would end the filename parameter early, and a line break would end the header
    // line.
    out.replace('"', "%22");
    out.replace('\r', "");
    out.replace('\n', "");
    return out;
}

} // namespace

QByteArray NewMultipartBoundary()
{
    return "--------" + QDateTime::currentDateTime().toString(QStringLiteral("MMddyyHHmmsszzz")).toLatin1();
}

MultipartBody BuildMultipartFile(const QString& filePath, const QString& type)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        throw Error(QStringLiteral("File \"%1\" not found").arg(filePath));
    if (!info.isFile())
        throw Error(QStringLiteral("\"%1\" is not a file").arg(filePath));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open \"%1\": %2").arg(filePath, file.errorString()));
    const QByteArray content = file.readAll();
    // readAll reports no failure itself and may return only part of the data, so the error state
    // is checked before the content is used.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read \"%1\": %2").arg(filePath, file.errorString()));

    MultipartBody m;
    m.boundary = NewMultipartBoundary();
    m.contentType = "multipart/form-data; boundary=" + m.boundary;
    const QByteArray closing = "\r\n--" + m.boundary + "--\r\n";
    // Anything but "file" is labelled as a picture, including the empty type that PublicPictureUrl
    // passes.
    const QByteArray partType = type == QLatin1String("file") ? "application/octet-stream" : "image/jpg";

    QByteArray& b = m.body;
    // The extra 512 bytes leave room for the part headers, so appending normally does not move the
    // file content again; a longer name merely makes the array grow.
    b.reserve(content.size() + 512);
    b += "--" + m.boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"filelength\"\r\n\r\n";
    b += QByteArray::number(closing.size());
    b += "\r\n--" + m.boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"media\"; filename=\"" + headerSafeFileName(filePath) + "\"\r\n";
    b += "Content-Type: " + partType + "\r\n\r\n";
    b += content;
    b += closing;
    return m;
}

QString PostMultipartFile(const QString& url, const QString& filePath, const QString& type)
{
    MultipartBody m;
    try {
        m = BuildMultipartFile(filePath, type);
    } catch (const Error& e) {
        // A missing or unreadable file is reported in the return value, in the place where a
        // server reply would stand.
        return e.text();
    }
    HttpCall call;
    call.method = "POST";
    call.url = url;
    call.connectTimeoutMs = 15000;
    call.readTimeoutMs = 60000;
    call.headers << "Content-Type: " + m.contentType << "Referer: " + DefaultApiBase().toUtf8() << "Expect:";
    call.body = m.body;
    // An upload sent twice only leaves an unused copy on the server, so the
    // library may repeat it when a kept connection closed under it.
    call.repeatable = true;
    const HttpReply reply = Perform(call);
    if (!reply.ok())
        return FailureCause(reply, url);
    return QString::fromUtf8(reply.body);
}

QString MediaUploadBase()
{
    QString host = App().settings.text(QStringLiteral("wecom/media_host"), QStringLiteral("qyapi.weixin.qq.com")).trimmed();
    if (!host.contains(QStringLiteral("://")))
        host = QStringLiteral("https://") + host;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

QString UploadMedia(const QString& filePath, const QString& accessToken, const QString& type)
{
    const QString url = MediaUploadBase() + QStringLiteral("/cgi-bin/media/upload?access_token=") + enc(accessToken)
                        + QStringLiteral("&type=") + enc(type);
    const QString reply = PostMultipartFile(url, filePath, type);
    QJsonObject o;
    if (!ParseJsonObject(reply, &o)) {
        return QStringLiteral("errcode: errmsg:\r\nlocafile:") + filePath + QStringLiteral("\r\nrsp:") + reply;
    }
    // A JSON reply without media_id is returned unchanged below, so its error members remain
    // readable for the caller.
    if (o.contains(QStringLiteral("media_id")))
        return JsonText(o, QStringLiteral("media_id"));
    return reply;
}

QString PictureCacheKey(quint32 crc)
{
    // Six is a minimum width, not a limit: 0x1A2B gives "001A2B" and 0xDEADBEEF gives "DEADBEEF".
    // Stored rows are found by this exact text, so changing the format would orphan them.
    return QStringLiteral("%1").arg(crc, 6, 16, QLatin1Char('0')).toUpper();
}

QString PublicPictureUrl(const QString& filePath, const QSqlDatabase& db, const QString& tokenValue)
{
    quint32 crc = 0;
    try {
        crc = FileCrc32(filePath);
    } catch (const Error&) {
        crc = 0;
    }
    // Zero stands for a checksum that could not be computed, so a file whose checksum really is 0
    // also ends here with an empty result and no upload.
    if (crc == 0)
        return {};
    const QString key = PictureCacheKey(crc);
    {
        // The block ends the query before the slow upload and the insert. With several rows for
        // one key, the lowest Uniqid wins.
        QSqlQuery q = RunQuery(db, QStringLiteral("select URL from wx_pic where CRC=? order by Uniqid"), {key});
        if (q.next())
            return q.value(0).toString();
    }
    const QString uploadUrl = App().settings.text(QStringLiteral("wecom/image_upload_url"),
                                                  QStringLiteral("https://img.tulvex.com/ext/uploadimg.aspx"));
    const QString reply =
        PostMultipartFile(uploadUrl + QStringLiteral("?access_token=") + enc(tokenValue), filePath, QString());
    QJsonObject o;
    if (!ParseJsonObject(reply, &o))
        return {};
    const QString url = JsonText(o, QStringLiteral("url"));
    if (url.isEmpty())
        return {};
    // Reached only with a non-empty address, so a failed upload leaves no row and the next call
    // tries again.
    ExecSQL(db, QStringLiteral("insert into wx_pic(CRC,URL) values (?,?)"), {key, url});
    return url;
}

} // namespace tulvex
