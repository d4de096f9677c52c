#pragma once

#include "common/Prompter.h"
#include "server/ConfigIni.h"

#include <QDialog>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTreeWidget;

namespace tulvex::server {
class ServiceController;
class ServiceOperation;
}

namespace tulvex::ui {

// "配置-…": the settings of one service in Config.ini (index 0: the company
// server program's database and client port; 1-3: where a companion service
// finds the company server).
class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    TfrmConfig(server::IniFile& ini, Prompter& prompter, QWidget* parent = nullptr);
    // Set before showing: the service's index, section and row caption.
    void setService(int index, const QString& section, const QString& rowCaption);
    void loadValues();
    void saveClick();
    void connTestClick();
    // What the database test would open (shown nowhere: it carries the password).
    server::DbTestConnection dbTestConnection() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void authChanged();
    QString clearPasswordForUse() const;

    server::IniFile& ini_;
    Prompter& prompter_;
    int index_ = 0;
    QString section_;
    server::ServerConfig kept_;
    QStackedWidget* pages_;
    QLineEdit* serviceName0_;
    QComboBox* connType_;
    QComboBox* validMode_;
    QLineEdit* serverName_;
    QCheckBox* dynamicPort_;
    QLabel* portLabel_;
    QLineEdit* port_;
    QLabel* loginLabel_;
    QLineEdit* loginId_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QString hiddenPassword_;   // the clear password behind the field
    QLineEdit* database_;
    QLineEdit* picPath_;
    QLineEdit* localAddr_;
    QLineEdit* servicePort_;
    QLineEdit* serviceName1_;
    QLineEdit* serverAddr_;
    QLineEdit* clientPort_;
};

// "系统参数配置": the server's system parameters (layout only; nothing is stored yet).
class TfrmSysConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSysConfig(QWidget* parent = nullptr);
};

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
