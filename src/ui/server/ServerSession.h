#pragma once

#include "common/Prompter.h"
#include "server/ServerStores.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace tulvex::server {
class ServiceController;
}

namespace tulvex::ui {

class TfrmAccountAdmin;
class TfrmLoginCROP;
class TfrmMain;
class TfrmJobSchedule;
class TfrmSendSMS;
class TMemberTreePanel;
class TfrmZIZeviCentre;
class TfrmWXMessages;
class TfrmZIZeviReport;
class TfrmReportAuth;
class TfrmSysConfig;
class TfrmSystemLog;
class TfrmUserPrivileges;
class TfrmTLConfig;
class TfrmWXConfig;
class TfrmWXContacts;

// The company server side of the main window: the sign-in, the server node and
// its menu rows, the "管理(&M)" items and the server windows of rows 8850/8860,
// 8810 (data centre), 8830 (messages), 8840 (the server directory), 8855/8856 (reports
// and their authorisation),
// 8870 (users and rights), 8880 (jobs) and 8890 (system log).
class ServerSession : public QObject {
    Q_OBJECT
public:
    // `composer` is the composer window (its channel selector and server
    // button follow the connection); may be null.
    ServerSession(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer,
                  std::shared_ptr<server::ServiceController> services = {});
    ~ServerSession() override;

    // The composer's server button: sign in, or offer to disconnect.
    void serverButton();
    // Shows the sign-in dialog; LoginCorpSuccess runs when it closes with OK.
    void startSignIn();
    void LoginCorpSuccess();
    void LoginCorpDisconect();
    void ReloadInterFace_SELF();
    bool connected() const;

    TfrmLoginCROP* loginDialog() const { return login_; }
    TfrmAccountAdmin* accountAdmin() const { return accounts_; }
    TfrmTLConfig* serviceManager() const { return services_win_; }
    // The server windows of rows 8870, 8880 and 8890 (null until first opened).
    TfrmUserPrivileges* userPrivileges() const { return users_; }
    TfrmJobSchedule* jobSchedule() const { return jobs_; }
    TfrmSystemLog* systemLog() const { return log_; }
    TfrmZIZeviCentre* dataCentre() const { return data_; }
    TfrmWXMessages* messageCentre() const { return messages_; }
    // The server directory of row 8840 (null until first opened).
    TfrmWXContacts* serverDirectory() const { return contacts_; }
    // The report manager (row 8855) and the report authorisation (row 8856).
    TfrmZIZeviReport* reportManager() const { return reports_; }
    TfrmReportAuth* reportAuth() const { return reportAuth_; }

    // The member page: in server mode it reads the signed-in server's tree.
    void setMemberPanel(TMemberTreePanel* members);
    // The member tree in server mode: load (true) or empty (false).
    std::function<void(bool load)> onMemberTree;

private:
    void openAccounts();
    void openServiceManager();
    void openReportAuth(const QString& caption);
    void setConnectedLook(bool on);

    TfrmMain& main_;
    Prompter& prompter_;
    TfrmSendSMS* composer_;
    QPointer<TMemberTreePanel> members_;
    std::shared_ptr<server::ServiceController> controller_;
    server::ServerParameterStore paramStore_;
    server::ServerApplicationCache appCache_;
    TfrmLoginCROP* login_ = nullptr;
    TfrmWXContacts* contacts_ = nullptr;
    TfrmAccountAdmin* accounts_ = nullptr;
    TfrmTLConfig* services_win_ = nullptr;
    TfrmWXConfig* wxConfig_ = nullptr;
    TfrmSysConfig* sysConfig_ = nullptr;
    TfrmUserPrivileges* users_ = nullptr;
    TfrmJobSchedule* jobs_ = nullptr;
    TfrmSystemLog* log_ = nullptr;
    TfrmZIZeviCentre* data_ = nullptr;
    TfrmWXMessages* messages_ = nullptr;
    TfrmZIZeviReport* reports_ = nullptr;
    TfrmReportAuth* reportAuth_ = nullptr;
};

// The file whose presence in the program folder makes this machine a server.
QString ServerProgramFile();

} // namespace tulvex::ui
