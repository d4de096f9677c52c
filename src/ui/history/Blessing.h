#pragma once

#include "common/Prompter.h"
#include "history/Greetings.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QThread;
class QTreeWidget;
class QWidget;

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// The greeting texts: listed by type and keyword, fifty to a page; filled
// from the greeting search interface; handed out at random to the composer's
// pending recipients as their extra content.
class TfrmBlessing : public QDialog {
    Q_OBJECT
public:
    TfrmBlessing(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);
    ~TfrmBlessing() override;

    // Opens the window (window-modal, no local event loop) on page 1, reloaded.
    void showGreetings();

    void fillTypes();
    // The list for the current type, keyword and page (the page is kept
    // within the pages there are).
    void reload();
    void nextPage();
    void prevPage();
    void tickAll(bool ticked);
    // "下载祝福语": runs the download on a worker thread; nothing when one runs.
    void download();
    // "取消": the download stops before its next request.
    void cancelDownload();
    bool downloading() const { return running_; }
    // "随机分配祝福语".
    void assignRandomly();

    int page() const { return page_; }
    const GreetingPage& current() const { return current_; }

private:
    void guarded(const std::function<void()>& work);
    void showPage(const GreetingPage& page);
    void showProgress(int requests, int added);
    void downloadEnded(const GreetingDownloadResult& result, const QString& failure);

    Prompter& prompter_;
    QPointer<TfrmSendSMS> composer_;
    int page_ = 1;
    GreetingPage current_;
    QComboBox* types_;       // `_typename`
    QLineEdit* keyword_;     // `_Keyword`
    QTreeWidget* list_;      // `_ListView`
    QCheckBox* tickAll_;     // `_CheckAll`
    QTextEdit* content_;     // `_content`
    QLabel* status_;         // `_PageStatus`
    QWidget* process_;       // `_ProcessPanel`
    QLabel* processText_;    // `_ProcessText`
    bool running_ = false;
    QPointer<QThread> worker_;
    std::shared_ptr<std::atomic_bool> stop_;
};

// Registers the greetings window as the main window's "祝福语" tool; the window
// is created on first use and kept. `composer` holds the pending list that the
// random assignment fills (and the debug pane of the download).
void InstallGreetingsWindow(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
