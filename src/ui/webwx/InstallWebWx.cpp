/*
 * Creates the personal account's session and its login page and wires both to the main window, the
 * composer and the member tree. Session and page signals go out to those widgets, while the
 * operator's actions come back through function hooks that call the session or the page. One
 * shared predicate asks the composer for its channel each time an event arrives, and decides
 * whether a caption or warning may still appear.
 */
#include "ui/webwx/InstallWebWx.h"

#include "ui/app/MainWindow.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/webwx/LoginPage.h"

#include "webwx/WebWxLogin.h"

namespace tulvex::ui {

WebWxParts InstallWebWx(TfrmMain& main, TfrmSendSMS* composer, TMemberTreePanel* panel, Prompter& prompter)
{
    WebWxParts parts;
    parts.login = new WebWxLogin(&main);
    parts.page = new TWebWxLoginPage(*parts.login, prompter, &main);
    parts.page->hide(); // shown where the composer places it
    WebWxLogin* login = parts.login;
    TWebWxLoginPage* page = parts.page;

    // the session's answers count only while the composer is on the personal channel
    const std::function<bool()> personal = [composer] { return !composer || composer->channel() == SendChannel::Personal; };
    // Without a composer the predicate is true, so nothing is held back. The page asks it anew for
    // each message, so a channel switch takes effect at once.
    page->personalChannelShown = personal;
    QObject::connect(login, &WebWxLogin::tabCaptionChanged, &main, [&main, personal](const QString& caption) {
        if (personal())
            main.setMemberTabCaption(caption);
    });
    if (panel) {
        // The signal carries no list, so the handler reads login's contacts when it runs. The
        // panel is the connection's context, which ends the connection when the panel is
        // destroyed.
        QObject::connect(login, &WebWxLogin::contactsChanged, panel,
                         [panel, login] { panel->showPersonalContacts(login->contacts()); });
        QObject::connect(login, &WebWxLogin::stateChanged, panel, [panel](WebWxLogin::State s) {
            if (s == WebWxLogin::State::Initialising || s == WebWxLogin::State::LoadingContacts)
                panel->showPersonalLoading();
        });
        panel->onPersonalRefresh = [login] { login->reload(); };
        panel->onPersonalRemark = [login](const QString& userName, const QString& remark) {
            login->setRemark(userName, remark);
        };
        // An empty failure means the remark was set and needs no message.
        QObject::connect(login, &WebWxLogin::remarkDone, panel,
                         [&prompter, personal](const QString&, const QString& failure) {
                             if (!failure.isEmpty() && personal())
                                 prompter.warn(failure);
                         });
    }
    if (composer) {
        composer->setPersonalLoginParts(page, page->debugPanel());
        composer->onPersonalLogin = [page] { page->loginClick(); };
        composer->personalSender = [login] { return login->makeSender(); };
        QObject::connect(page, &TWebWxLoginPage::loginButtonChanged, composer,
                         [composer](const QString& caption, int) { composer->setPersonalLoginCaption(caption); });
        QObject::connect(page, &TWebWxLoginPage::channelLocked, composer,
                         [composer](bool locked) { composer->setChannelLocked(locked); });
        QObject::connect(page, &TWebWxLoginPage::showSendPage, composer, [composer] { composer->showOuterPage(0); });
        QObject::connect(page, &TWebWxLoginPage::showLoginPage, composer, [composer] { composer->showOuterPage(1); });
    }
    return parts;
}

} // namespace tulvex::ui
