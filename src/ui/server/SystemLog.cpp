/*
 * Shows the server's log records in the shared browser window. The constructor sets the columns
 * and menu entries, and makeRow turns one record into one list row, so its cell order has to match
 * the column order.
 */
#include "ui/server/SystemLog.h"

#include "common/AppContext.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QTreeWidget>
#include <QUrl>

namespace tulvex::ui {

using namespace tulvex::server;

TfrmSystemLog::TfrmSystemLog(Prompter& prompter, QWidget* parent) : TBrowserWindow(SystemLogBrowser(), prompter, parent)
{
    setObjectName(QStringLiteral("TfrmSystemLog"));
    setWindowTitle(QStringLiteral("系统日志"));
    // Names and widths pair up by position; a new column needs an entry in both lists and a cell
    // in makeRow.
    setColumns({QStringLiteral("日期"), QStringLiteral("DataTag"), QStringLiteral("日志类型"), QStringLiteral("errcode"),
                QStringLiteral("描述"), QStringLiteral("uniqid")},
               {160, 0, 120, 55, 462, 0});   // the date's 140 plus the row's check box
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    fileMenu()->addAction(QStringLiteral("刷新数据(&R)"), this, [this] { searchClick(); });
    QAction* logs = fileMenu()->addAction(QStringLiteral("打开服务器日志所在位置..."), this, [this] {
        openFolder(LogFolder());
    });
    logs->setObjectName(QStringLiteral("_OpenLogFolder"));
    fileMenu()->addSeparator();
    fileMenu()->addAction(QStringLiteral("退出(&X)"), this, &TBrowserWindow::reject);
    listMenu()->addAction(QStringLiteral("刷新数据(&F)"), this, [this] { searchClick(); });
}

QString TfrmSystemLog::LogFolder()
{
    // The slash is added separately to mark a folder: /opt/srv gives /opt/srv/Log/.
    return QDir(App().ProgramFolder).filePath(QStringLiteral("Log")) + QLatin1Char('/');
}

QTreeWidgetItem* TfrmSystemLog::makeRow(const Dataset& d, int)
{
    // the date is read with its own format here; nothing process-wide changes
    QString date = d.asText(QStringLiteral("createtime"));
    // Cuts fractions of a second, since the format must match the whole text: "2024-03-05
    // 14:07:09.123" becomes "2024-03-05 14:07:09". Text that does not parse is shown unchanged.
    const QDateTime t = QDateTime::fromString(date.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (t.isValid())
        date = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int tag = static_cast<int>(d.asInteger(QStringLiteral("DataTag")));
    const QString errcode = d.asText(QStringLiteral("errcode"));
    auto* item = new QTreeWidgetItem({date, QString::number(tag), DataTagName(tag), errcode,
                                      d.asText(QStringLiteral("remark")), d.asText(QStringLiteral("uniqid"))});
    // Compares text, not a number, so an empty errcode is also drawn in red.
    const QColor ink = errcode == QLatin1String("0") ? QColor(Qt::black) : QColor(Qt::red);
    for (int i = 0; i < item->columnCount(); ++i)
        item->setForeground(i, ink);
    // The item has no parent yet; the caller has to place it in a list.
    return item;
}

} // namespace tulvex::ui
