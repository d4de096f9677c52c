// Article templates: the statements, the dialog's checks in order, the picture
// size limit, the file names a stored picture may be saved under, and the
// upload/download round trip through the stand-in server (a refused upload saves
// nothing; a save without a new picture sends none).
#include "PeerFixture.h"

#include "common/Error.h"
#include "server/Templates.h"
#include "server/remote/Remote.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

// Port 0 stands for the current server, with an empty host to match; another port addresses a peer
// on the loopback address. The first row has to be selected before its value is read.
qint64 count(const QString& sql, int port = 0)
{
    Dataset d = RemoteQuery(sql, port ? QStringLiteral("127.0.0.1") : QString(), port);
    d.first();
    return d.asInteger(0);
}

// Subfolders are included because stored pictures lie in day folders. Each file is counted before
// the iterator steps over it.
int filesUnder(const QString& dir)
{
    int n = 0;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++n;
    return n;
}

// The file lives in the caller's temporary directory, so that object has to outlive every use of
// the returned path.
QString pngFile(const QTemporaryDir& dir)
{
    QImage img(16, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("title.png"));
    img.save(path);
    return path;
}

// The apostrophes in name and summary test the quoting, and the %s in the address must reach the
// database unchanged. Key and picture are left unset, so saving this record inserts a new row.
TemplateRecord sample()
{
    TemplateRecord r;
    r.name = QStringLiteral("月度'工资");
    r.url = QStringLiteral("http://h:80/tpl/tplArticle.aspx?id=%s");
    r.hasSummary = true;
    r.summary = QStringLiteral("本月'工资明细");
    return r;
}

} // namespace

// The peer starts with the test object, before any slot runs, and serves as the current server.
// Only the last two tests save and fetch through a server; refusedUploadSavesNothing starts a peer
// of its own.
class TestTemplates : public QObject {
    Q_OBJECT

    const std::unique_ptr<test::PeerFixture> peer_ = test::StartDemoServer(QStringLiteral("pw"));

private slots:
    // The statements are compared character by character, line breaks included. The record is
    // built up from row to row, so the edited case still carries the picture set for the new one.
    void statements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        TemplateRecord r = sample();
        r.picture = QStringLiteral("20261215/a.png");
        QTest::newRow("new") << SaveTemplateSql(r)
                             << QStringLiteral("Insert Into wx_template(name,pic_url,url,isDescription,Description)\r\n"
                                               "select '月度''工资','20261215/a.png','http://h:80/tpl/tplArticle.aspx?id=%s',1,"
                                               "'本月''工资明细'");
        // The key alone turns the insert into an update.
        r.key = 9;
        // Switching the summary off changes only the flag: isDescription becomes 0 while the text
        // is still written, so it is not lost.
        r.hasSummary = false;
        QTest::newRow("edited") << SaveTemplateSql(r)
                                << QStringLiteral("update wx_template set\r\nname='月度''工资'\r\n,pic_url='20261215/a.png'\r\n"
                                                  ",url='http://h:80/tpl/tplArticle.aspx?id=%s'\r\n"
                                                  ",Description='本月''工资明细'\r\n,isDescription=0\r\nwhere uniqid=9");
        QTest::newRow("delete") << DeleteTemplatesSql({2, 3})
                                << QStringLiteral("Delete From wx_template where Uniqid in (2,3)");
        QTest::newRow("usage") << TemplateUsageSql({2, 3})
                               << QStringLiteral("select count(*) from CorpData where isdel=0 and uTemplate in (2,3)");
        // The name is shown only when a single template is deleted; for several, their number
        // takes its place. The warning is added when business rows still use them.
        QTest::newRow("one, unused") << TemplateDeleteQuestion(1, QStringLiteral("新品"), 0)
                                     << QStringLiteral("是否要删除: 新品");
        QTest::newRow("two, used") << TemplateDeleteQuestion(2, QStringLiteral("新品"), 30)
                                   << QStringLiteral("是否要删除选中的 2 个项?\r\n注意: 有 30 条业务数据使用此模版, "
                                                     "删除后这些数据将不再有图文模版.");
    }
    void statements()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(sql, expected);
    }

    // The first failing check wins, in the order name, address, summary. The "nothing" row lacks
    // all three and must report the name only. Blanks count as empty, and a missing summary
    // matters only when one is asked for. The field travels as an int, so the enum needs no
    // meta-type.
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasSummary");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << " " << "" << true << "" << int(TemplateProblem::Name) << "请输入模版名称.";
        QTest::newRow("no address") << "n" << " " << true << "" << int(TemplateProblem::Url) << "请输入链接地址.";
        QTest::newRow("summary asked, none") << "n" << "u" << true << "" << int(TemplateProblem::Summary) << "指定摘要.";
        QTest::newRow("no summary asked") << "n" << "u" << false << "" << int(TemplateProblem::None) << "";
        QTest::newRow("complete") << "n" << "u" << true << "s" << int(TemplateProblem::None) << "";
    }
    void checksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, hasSummary);
        QFETCH(QString, summary);
        QFETCH(int, field);
        QFETCH(QString, text);
        TemplateRecord r;
        r.name = name;
        r.url = url;
        r.hasSummary = hasSummary;
        r.summary = summary;
        const TemplateProblem p = CheckTemplate(r);
        QCOMPARE(int(p.field), field);
        QCOMPARE(p.text, text);
    }

    void pictureSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("tooLarge");
        // The limit itself is still allowed.
        QTest::newRow("500000") << qint64(500000) << false;
        QTest::newRow("500001") << qint64(500001) << true;
        // Dividing by 1000 first would give 500 and let this size pass, so the bytes have to be
        // compared directly.
        QTest::newRow("500999 (refused, whatever integer division says)") << qint64(500999) << true;
        QTest::newRow("empty") << qint64(0) << false;
    }
    void pictureSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, tooLarge);
        QCOMPARE(TemplatePictureTooLarge(bytes), tooLarge);
    }

    // Only the part after the last slash or backslash counts, so "../../etc/passwd" gives the
    // harmless-looking but plain name "passwd". What remains is refused when it is empty, a dot or
    // two dots, or holds a colon or a control character.
    void pictureFileNames_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("name");   // empty: refused
        QTest::newRow("day folder") << "20261215/0a1b.png" << "0a1b.png";
        QTest::newRow("plain") << "a.jpg" << "a.jpg";
        QTest::newRow("backslashes") << "..\\..\\x.png" << "x.png";
        QTest::newRow("climbing slashes keep the last part") << "../../etc/passwd" << "passwd";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("folder only") << "dir/" << "";
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("ends in dot dot") << "a/.." << "";
        QTest::newRow("ends in dot") << "a\\." << "";
        QTest::newRow("drive") << "c:evil.png" << "";
        QTest::newRow("control character") << "a\nb.png" << "";
    }
    void pictureFileNames()
    {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        // An empty expected name marks a refusal, which must arrive as an Error and not as an
        // empty result.
        if (name.isEmpty())
            QVERIFY_THROWS_EXCEPTION(Error, TemplatePictureFileName(stored));
        else
            QCOMPARE(TemplatePictureFileName(stored), name);
    }

    void linkPresets()
    {
        const auto presets = TemplateLinkPresets(QStringLiteral("oauth.example"));
        QCOMPARE(presets.size(), 4);
        // The blank at the end belongs to the preset.
        QCOMPARE(presets[0].second, QStringLiteral("http://域名:端口/tpl/index.aspx?id=[%s] "));
        QCOMPARE(presets[3].first, QStringLiteral("带权限验证链接"));
        // The host passed in is the only part filled in; the capitalised words stay for the user
        // to replace.
        QCOMPARE(presets[3].second, QStringLiteral("https://oauth.example/connect/oauth2/authorize?appid=CORPID&redirect_uri="
                                                   "REDIRECT_URI&response_type=code&scope=SCOPE&state=STATE#wechat_redirect"));
    }

    // A new template with a picture: uploaded, stored, fetched back byte for
    // byte; edited without a new picture: the same path, no upload.
    void roundTripThroughTheServer()
    {
        QTemporaryDir dir;
        const QString png = pngFile(dir);
        // Files are compared with this starting count, since the peer's folder need not be empty.
        const int filesBefore = filesUnder(peer_->filesDir());
        // The returned record carries the new key and the path the server gave the picture; the
        // later steps need both.
        TemplateRecord r = SaveTemplate(sample(), png);
        QVERIFY(r.key > 0);
        QVERIFY(!r.picture.isEmpty());
        QCOMPARE(filesUnder(peer_->filesDir()), filesBefore + 1);
        Dataset row = RemoteQuery(QStringLiteral("select name,pic_url,Description,isDescription from wx_template where uniqid=")
                                  + QString::number(r.key));
        row.first();
        QCOMPARE(row.asText(0), QStringLiteral("月度'工资"));
        QCOMPARE(row.asText(1), r.picture);
        QCOMPARE(row.asText(2), QStringLiteral("本月'工资明细"));
        QVERIFY(row.asBoolean(3));

        // Nothing here creates the TMP folder, so the download has to do it.
        const QString local = DownloadTemplatePicture(r.picture, dir.filePath(QStringLiteral("TMP")));
        QCOMPARE(QFileInfo(local).dir().path(), dir.filePath(QStringLiteral("TMP")));
        QFile a(png), b(local);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());

        const QString stored = r.picture;
        r.summary = QStringLiteral("改'过");
        // With a key set and no new file, the save is an update that keeps the stored path. The
        // unchanged file count below shows that nothing was uploaded.
        r = SaveTemplate(r, QString());
        QCOMPARE(r.picture, stored);
        QCOMPARE(filesUnder(peer_->filesDir()), filesBefore + 1);
        QCOMPARE(count(QStringLiteral("select count(*) from wx_template where pic_url='") + stored
                       + QStringLiteral("' and Description='改''过'")),
                 qint64(1));

        // a stored path the server does not know
        QVERIFY_THROWS_EXCEPTION(Error, DownloadTemplatePicture(QStringLiteral("20000101/none.png"), dir.path()));
        // an edited template deleted meanwhile is not reported as saved
        RemoteExec(DeleteTemplatesSql({r.key}));
        // The key no longer matches a row, so the update changes nothing, and that has to surface
        // as an Error.
        QVERIFY_THROWS_EXCEPTION(Error, SaveTemplate(r, QString()));
    }

    // A refused upload saves no template (and never one with an empty picture path).
    void refusedUploadSavesNothing()
    {
        // This second peer is reached by explicit host and port.
        test::PeerFixture refusing(QStringLiteral("pw"), {peer::ParseFault(QStringLiteral("refuse@100"))});
        QTemporaryDir dir;
        const QString png = pngFile(dir);
        const QString host = QStringLiteral("127.0.0.1");
        QVERIFY_THROWS_EXCEPTION(Error, SaveTemplate(sample(), png, host, refusing.port()));
        // The table on this peer starts without templates, so a count of 0 proves that the upload
        // comes before the insert and stops it.
        QCOMPARE(count(QStringLiteral("select count(*) from wx_template"), refusing.port()), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestTemplates)
#include "tst_templates.moc"
