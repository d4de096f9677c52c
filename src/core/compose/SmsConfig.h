#pragma once

#include <QString>
#include <QtGlobal>

namespace tulvex {

// The current-scheme record: the open scheme, its current message and the
// login values kept in _SMSConfig. One per process (SmsConfig()).
struct TSMSCONFIG {
    QString PhoneNumber;
    QString Password;
    bool IsRememberPassword = false;
    bool IsAutoLogin = false;
    qint64 uCurrentProject = 0;          // Uniqid of the open scheme, 0: none
    qint64 uCurrentSendSMS_Content = 0;  // Uniqid of its current message, 0: none
    qint64 uPreviousSendSMS_Content = 0; // message to return to when composing is cancelled
    qint64 uLastSendSMS = 0;             // recipient row added or selected last
    QString ProjectName;                 // Tagname of the open scheme
    bool IsContentModified = false;      // the composer holds unsaved edits
};

TSMSCONFIG& SmsConfig();

} // namespace tulvex
