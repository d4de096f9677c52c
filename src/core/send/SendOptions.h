#pragma once

#include "compose/Messages.h"
#include "compose/Preview.h"
#include "compose/Recipients.h"
#include "send/SendChannel.h"

#include <QString>

namespace tulvex {

class ParameterStore;

// Run settings of the advanced panel.
struct SendOptions {
    int pauseSeconds = 0;       // wait before each recipient (0..3600)
    bool autoResend = false;    // on failure skip the recipient and resume after a countdown
    int resendSeconds = 10;     // countdown (1..9999)
    bool safe = false;          // WeCom "safe" flag
    bool split = false;         // split long texts
    int splitChars = 400;       // characters per part (50..9999)
    int urlMaxLen = 500;        // longest news link built from a template (200..9999)
    // WeCom channels: one message/send call per message part for up to 1000
    // members ("a|b|c") instead of one per recipient. Only for runs in which
    // nothing is personalised (BatchRefusal).
    bool batch = false;
    // The fixed spacing of a run (100 ms before each recipient, 500 ms between
    // text parts, 200 ms after each picture or file). Only benchmarks turn it off.
    bool fixedWaits = true;

    // Reads the stored options; missing or malformed values give the defaults,
    // values out of range are clamped. fixedWaits is not stored.
    static SendOptions FromParameters(ParameterStore& store);
    // Stores every option FromParameters reads.
    void save(ParameterStore& store) const;
};

// The message of a run: the held (unpersonalised) texts and the page settings.
struct SendMessage {
    int kind = KindText;
    HeldTexts held;
    bool useSummary = false;   // news: the summary is the description
    int htmlTemplate = 0;      // HTML news: 0 text, 1 list, 2 table-1, 3 table-2
    QString picture;           // news picture, HTML-news cover, or the given/background picture
    int pictureType = 0;       // picture: 0 text to picture, 1 given picture, 2 wizard pictures
    int pictureStyle = 0;      // text to picture: 0 list, 1 body

    static SendMessage FromStored(const SmsMessage& m);
};

// Members named in one message/send call of a batched run (WeCom's limits:
// 1000 user ids, 100 departments).
constexpr int kBatchUsers = 1000;
constexpr int kBatchParties = 100;

// Why a run cannot send in batches: the personal channel, or a message that
// is personalised (a keyword in its texts, extra content on a ticked
// recipient, pictures or files from extra content). Empty when it can.
QString BatchRefusal(SendChannel channel, const SendMessage& m, const QList<Recipient>& pending);

// The check of the message before a run: the warning text, empty when fine.
QString ValidateSendMessage(const SendMessage& m);
// The personal channel sends text alone: the refusal of any other kind, empty for text.
QString PersonalKindRefusal(int kind);

} // namespace tulvex
