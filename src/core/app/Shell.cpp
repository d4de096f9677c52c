/*
 * Helpers around the main window: captions, the tips file and its background download, the
 * question about unsaved content, clearing the picture link cache, and checks made before a
 * wizard, a document or the upgrade program is started. TipsFetch writes the file that
 * ReadTipsFile can parse, on a detached thread that shares only a small state block with its
 * owner. Dialogs go through the Prompter passed in, so the decisions here do not depend on a
 * particular user interface.
 */
#include "app/Shell.h"

#include "store/Sql.h"
#include "wecom/Http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tulvex {

// Keeps the first four characters of the version: "1.23.4" becomes "1.23".
QString MainCaption(const QString& title, const QString& versionText)
{
    return title + QLatin1Char(' ') + versionText.left(4);
}

QString ServerModeCaption(const QString& title, const QString& versionText, const QString& suffix)
{
    return title + QLatin1Char(' ') + versionText + suffix;
}

TipsText ReadTipsFile(const QString& path)
{
    TipsText tips;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return tips;
    QString all = QString::fromUtf8(f.readAll());
    // "\r\n" is replaced first; otherwise each would turn into two line ends.
    all.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = all.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the line end after the last line
    tips.found = true;
    // An empty file splits into one empty line, removed above, so it counts as found but has no
    // text.
    if (lines.isEmpty())
        return tips;
    tips.text = lines.takeFirst();
    // Line ends in the file vanish from the hint and only "<BR>" breaks a line: the lines "Title",
    // "ab", "<BR>cd" give the text "Title" and the hint "ab\ncd".
    tips.hint = lines.join(QString()).replace(QLatin1String("<BR>"), QLatin1String("\n"));
    return tips;
}

// Held by both the TipsFetch and its thread, and freed by whichever lets go last. abandoned is
// atomic because it is polled without the mutex; done is read and written under it.
struct TipsFetch::State {
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
};

TipsFetch::TipsFetch(const QString& url, const QString& filePath) : state_(std::make_shared<State>())
{
    // The thread owns what it uses, so it may outlive this object.
    std::thread([url, filePath, state = state_] {
        // An object destroyed within this pause causes no request at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!state->abandoned) {
            const QString reply = HttpGetText(url, QString(), 3000, [state] { return state->abandoned.load(); });
            // A reply marked as an error, or one arriving after abandonment, leaves the existing
            // file as it was.
            if (!state->abandoned && !reply.startsWith(QLatin1String("error2:"))) {
                // QSaveFile writes to a temporary file and replaces the target on commit, so a
                // reader does not meet a half-written one.
                QSaveFile out(filePath);
                if (out.open(QIODevice::WriteOnly)) {
                    out.write((reply + QLatin1Char('\n')).toUtf8());
                    out.commit();
                }
            }
        }
        // Also reached when the fetch was abandoned or failed, so wait() returns in those cases
        // too; done says finished, not succeeded.
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->doneChanged.notify_all();
    }).detach();
}

// Only raises the flag and does not wait for the thread, so destruction does not block on the
// network.
TipsFetch::~TipsFetch()
{
    state_->abandoned = true;
}

void TipsFetch::wait()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The predicate covers a thread that finished before the call as well as spurious wake-ups.
    state_->doneChanged.wait(lock, [this] { return state_->done; });
}

// Returns whether closing may go on. The question is asked only when content is both modified and
// being edited; any answer other than Yes or No keeps the window open.
bool CloseQuery(bool& isContentModified, bool editing, Prompter& prompter, const std::function<void()>& save)
{
    if (!isContentModified || !editing)
        return true;
    switch (prompter.askYesNoCancel(QStringLiteral("当前消息内容已修改，是否保存？"))) {
    case PromptAnswer::Yes:
        if (save)
            save();
        return true;
    case PromptAnswer::No:
        // Clearing the flag discards the changes, so a second call does not ask again.
        isContentModified = false;
        return true;
    default:
        return false;
    }
}

// False means the operator declined and nothing was deleted.
bool ClearPictureLinkCache(const QSqlDatabase& db, Prompter& prompter)
{
    if (!prompter.ask(QStringLiteral("清除图文图片链接缓存?")))
        return false;
    ExecSQL(db, QStringLiteral("delete from wx_pic"));
    prompter.inform(QStringLiteral("清除完成，请确认."));
    return true;
}

QString PictureWizardCheck(const PictureWizardState& s)
{
    if (s.channel == SendChannel::Personal)
        return QStringLiteral("该功能暂不支持 [个人微信],请选择[企业微信]模式.");
    // Kind 4 passes by itself, kind 3 only with imageType 2.
    if (!(s.messageKind == 4 || (s.messageKind == 3 && s.imageType == 2)))
        return QStringLiteral("请先新建或选择[文件消息]或[图片消息->向导图片类型].");
    if (s.recipientsEmpty && s.memberTreeEmpty)
        return QStringLiteral("请[成员列表]或 [待发列表]没有任何用于分配的成员,请先刷新或添加.");
    return QString();
}

bool MayOpenWithDesktop(const QString& path)
{
    static const QStringList documentsAndPictures = {
        QStringLiteral("text/plain"),
        QStringLiteral("text/csv"),
        QStringLiteral("application/pdf"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("image/jpeg"),
        QStringLiteral("image/png"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/gif"),
        QStringLiteral("image/webp"),
        QStringLiteral("image/tiff"),
    };
    const QFileInfo info(path);
    // A file with the execute permission is refused even if its type is listed.
    if (!info.isFile() || info.isExecutable())
        return false;
    // The type comes from the file name alone, without reading the content, and must equal a
    // listed name exactly; text/html, for one, is refused.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return documentsAndPictures.contains(type.name());
}

// Returns the absolute path of the configured program, or an empty string with the reason in
// problem, which may be null and is left untouched on success.
QString UpgradeProgram(const QString& configured, const QString& programFolder, QString* problem)
{
    if (configured.trimmed().isEmpty()) {
        if (problem)
            *problem = QStringLiteral("未配置在线升级程序 (settings.ini 的 [shell] upgrade_program)，无法在线升级.");
        return QString();
    }
    // A relative setting is resolved against the program folder, not the working directory; an
    // absolute one is kept.
    const QString path = QDir(programFolder).absoluteFilePath(configured.trimmed());
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) {
        if (problem)
            *problem = QStringLiteral("找不到在线升级程序: ") + path;
        return QString();
    }
    return info.absoluteFilePath();
}

} // namespace tulvex
