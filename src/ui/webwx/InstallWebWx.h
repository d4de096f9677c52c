#pragma once

#include "common/Prompter.h"

namespace tulvex {
class WebWxLogin;
} // namespace tulvex

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;
class TMemberTreePanel;
class TWebWxLoginPage;

// The personal account's session and its login page, once per program run:
// the session belongs to the main window; its member tab caption and the
// member tree's personal contacts follow the session; the member tree's
// refresh reloads the contacts; the composer's `_login` on the personal
// channel goes to the page. Any of composer and panel may be null.
struct WebWxParts {
    WebWxLogin* login = nullptr;
    TWebWxLoginPage* page = nullptr;
};
WebWxParts InstallWebWx(TfrmMain& main, TfrmSendSMS* composer, TMemberTreePanel* panel, Prompter& prompter);

} // namespace tulvex::ui
