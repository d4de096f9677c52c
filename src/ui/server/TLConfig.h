#pragma once

#include "common/Prompter.h"
#include "server/ConfigIni.h"
#include "ui/server/Config.h"

#include <QDialog>

#include <functional>

class QAction;
class QLabel;
class QTreeWidget;

namespace tulvex::server {
class ServiceController;
class ServiceOperation;
}

namespace tulvex::ui {

// "服务器配置管理器": the four services with their states, install, start,
// stop, restart, their Config.ini settings and the log folder.
class TfrmTLConfig : public QDialog {
    Q_OBJECT
public:
    TfrmTLConfig(server::ServiceController& services, Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmTLConfig() override;

    void InitListItem();
    void InitConfigFile();
    void RefreshStatus();
    void EnabledCtrl();
    void install();
    void start();
    void stop();
    void restart();
    void configure();
    void openLogFolder();
    bool busy() const { return operation_ != nullptr; }
    QString statusText() const;
    TfrmConfig* configDialog() const { return config_; }
    server::IniFile& ini() { return ini_; }

    // How the log folder is opened (tests replace it).
    std::function<void(const QString& folder)> openFolder;
    // Timings of the start and stop waits (tests shorten them).
    int pollMs = 500, startSettleMs = 500, stopSettleMs = 1000, waitTimeoutMs = -1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int selectedRow() const;
    void runOperation(int kind);
    void setStatus(const QString& text);

    server::ServiceController& services_;
    Prompter& prompter_;
    server::IniFile ini_;
    QTreeWidget* list_;
    QLabel* status_;
    QAction* install_;
    QAction* start_;
    QAction* stop_;
    QAction* restart_;
    QAction* refresh_;
    QAction* config_action_;
    QAction* openLog_;
    TfrmConfig* config_ = nullptr;
    server::ServiceOperation* operation_ = nullptr;
};

} // namespace tulvex::ui
