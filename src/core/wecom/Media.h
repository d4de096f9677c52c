#pragma once

#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// The multipart form that uploads carry: a "filelength" field (the length of
// the closing delimiter) and the file part "media".
struct MultipartBody {
    QByteArray boundary;
    QByteArray contentType;   // "multipart/form-data; boundary=..."
    QByteArray body;
};
// "file" declares application/octet-stream, anything else image/jpg.
// Throws Error when the file cannot be read or is not a plain file.
MultipartBody BuildMultipartFile(const QString& filePath, const QString& type);
// "--------" + MMddyyHHmmsszzz of now: 23 characters.
QByteArray NewMultipartBoundary();

// Posts the file; returns the reply body, or the error's message when the
// request failed (HTTP error statuses included). Never throws.
QString PostMultipartFile(const QString& url, const QString& filePath, const QString& type);

// The WeCom media interface base ([wecom] media_host); it does not follow a
// changed API base.
QString MediaUploadBase();
// The media_id of the uploaded file; the reply text when it carries none; a
// diagnostic text when the reply is not JSON.
QString UploadMedia(const QString& filePath, const QString& accessToken, const QString& type);

// The picture cache key: CRC-32 in upper-case hex, at least six digits.
QString PictureCacheKey(quint32 crc);
// Public URL of a picture for news messages: from wx_pic when the same content
// was uploaded before, else uploaded to the image host ([wecom] image_upload_url)
// and remembered. Empty when the file cannot be read or the host gives no URL.
// Database errors throw Error.
QString PublicPictureUrl(const QString& filePath, const QSqlDatabase& db, const QString& tokenValue);

} // namespace tulvex
