#pragma once

#include "common/Prompter.h"
#include "store/ParameterStore.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tulvex::ui {

// "企业微信配置": company id, application secret, access token and the
// company's applications. The token fetch runs off the window's thread.
class TfrmWXConfig : public QDialog {
    Q_OBJECT
public:
    TfrmWXConfig(ParameterStore& store, ApplicationCache& cache, Prompter& prompter, bool serverMode,
                 QWidget* parent = nullptr);

    // After the window closes: was the company or the application changed?
    bool corpIdChanged() const { return WeCom().CorpId != corpAtShow_; }
    bool agentIdChanged() const { return WeCom().AgentId != agentAtShow_; }

    // Asks "企业微信配置变更，是否重新获取成员列表?" when the company or the
    // application changed; `reloadMembers(true)` on Yes, `reloadMembers(false)`
    // (clear the tree) on No when the company changed. The member tree connects here.
    void askMemberReload(const std::function<void(bool reload)>& reloadMembers);

    ~TfrmWXConfig() override;

    bool isFetching() const { return fetching_; }

public slots:
    // The window stays open while a fetch runs.
    void reject() override;

signals:
    void tokenFetchFinished(bool ok);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadValues();
    void fillApplications();
    void selectApplication(QTreeWidgetItem* item);
    void addApplication();
    void deleteApplication();
    void fetchToken();
    void fetchDone(const TokenFetchOutcome& outcome, const WeComValues& values);
    void setEntryEnabled(bool enabled);
    void loadFollowUsers();
    void refetchFollowUsers();
    void setCustomerContact(bool on);
    void findFollowUser();
    QStringList tickedIn(QListWidget* list) const;

    ParameterStore& store_;
    ApplicationCache& cache_;
    Prompter& prompter_;
    bool serverMode_;
    bool fetching_ = false;
    QPointer<QThread> worker_; // the token fetch, which uses this window's stores
    QString corpAtShow_;
    QString agentAtShow_;
    QString savedStatusHint_;
    int lastFound_ = -1;

    QTabWidget* pages_;
    QWidget* busy_;
    QLineEdit* corpId_;
    QLineEdit* corpSecret_;
    QLineEdit* accessToken_;
    QLineEdit* agentId_;
    QLineEdit* agentName_;
    QPushButton* getToken_;
    QPushButton* cancel_;
    QPushButton* addAgent_;
    QPushButton* delAgent_;
    QTreeWidget* apps_;
    QLabel* status_;
    QComboBox* corpUrlList_;
    QTimer* loadTimer_;
    // customer contact page
    QCheckBox* customerOn_;
    QListWidget* customers_;
    QListWidget* customersUsed_;
    QLabel* customersCaption_;
    QLabel* customersUsedCaption_;
    QLineEdit* keyword_;
};

} // namespace tulvex::ui
