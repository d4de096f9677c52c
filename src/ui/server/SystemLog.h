#pragma once

#include "ui/server/Browser.h"

#include <functional>

namespace tulvex::ui {

// "系统日志": the server's log records in the paged browser; failed entries
// (errcode other than "0") are drawn in red.
class TfrmSystemLog : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TfrmSystemLog(Prompter& prompter, QWidget* parent = nullptr);

    // "打开服务器日志所在位置...": the data folder's Log/ of a server installed here.
    static QString LogFolder();
    // Opens a folder in the desktop's file manager; tests replace it.
    std::function<void(const QString& folder)> openFolder;

protected:
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
};

} // namespace tulvex::ui
