#pragma once

#include <QString>

namespace tulvex {

// The personal account's sender (web chat): text only, to a contact by name.
class PersonalSender {
public:
    virtual ~PersonalSender() = default;
    virtual QString nickName() = 0;
    // Empty on success, else the failure text.
    virtual QString sendText(const QString& name, const QString& text) = 0;
    // True once a reply ended the session: the run stops, nothing more can go out.
    virtual bool sessionEnded() const { return false; }
};

// The waits of a run; tests replace it to run without real time passing.
class SendClock {
public:
    virtual ~SendClock() = default;
    virtual void waitMs(int ms) = 0;
};
class RealSendClock : public SendClock {
public:
    void waitMs(int ms) override;
};

} // namespace tulvex
