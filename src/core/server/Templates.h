#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tulvex::server {

// Article templates (wx_template): a title picture kept on the server, a link
// address and an optional summary.

QString TemplateListSql();

struct TemplateRecord {
    qint64 key = 0;          // uniqid; 0: new
    QString name;
    QString picture;         // the stored path on the server; "" for none
    QString url;
    bool hasSummary = false; // isDescription
    QString summary;         // Description
};

// The dialog's checks in order; the first failure names its field and text.
struct TemplateProblem {
    enum Field { None, Name, Url, Summary };
    Field field = None;
    QString text;
};
TemplateProblem CheckTemplate(const TemplateRecord& r);

// The insert (key 0) or update of a checked template (texts through SQLQuote).
QString SaveTemplateSql(const TemplateRecord& r);
QString DeleteTemplatesSql(const QList<qint64>& keys);
// How many live data-centre records name any of the templates.
QString TemplateUsageSql(const QList<qint64>& keys);
// The delete question: the name (one) or the count (several), and, when data-centre
// records use them, how many.
QString TemplateDeleteQuestion(int count, const QString& firstName, qint64 usedBy);

// The largest picture accepted: 500000 bytes (500 KB).
constexpr qint64 MaxTemplatePictureBytes = 500000;
bool TemplatePictureTooLarge(qint64 bytes);
// The link-address presets of the "链接地址:" button: caption, address. The
// authorisation link uses `oauthHost` (a setting).
QList<QPair<QString, QString>> TemplateLinkPresets(const QString& oauthHost);

// The local file name of a stored picture path: its last part. Throws Error when
// that part could leave the folder it is saved in (empty, ".", "..", or holding
// a separator, ":" or a control character).
QString TemplatePictureFileName(const QString& storedPath);

// Runs on a worker. Uploads `pictureFile` first when given (a failed or refused
// upload throws: nothing is saved with an empty picture), then saves the
// template and confirms it. Returns the template with its key and stored path.
TemplateRecord SaveTemplate(TemplateRecord r, const QString& pictureFile, const QString& host = {}, int port = 0);
// Runs on a worker: fetches a stored picture into `folder` under its file name
// and returns the local path. Throws Error when the name is unsafe, the server
// refuses or sends nothing, or the file cannot be written.
QString DownloadTemplatePicture(const QString& storedPath, const QString& folder, const QString& host = {}, int port = 0);

} // namespace tulvex::server
