#pragma once

#include <QString>

#include <optional>

namespace tulvex {

class ParameterStore;

// Every number of the parameter store (table _parameter) the program uses,
// named once. Nothing else in the program spells a parameter number.
namespace ParaNo {
constexpr int PauseSeconds = 61;        // wait before each recipient, seconds
constexpr int AutoResend = 62;          // flag: skip a failed recipient and resume after a countdown
constexpr int ResendSeconds = 63;       // the countdown, seconds
constexpr int Channel = 71;             // the composer's channel: "0" personal, "1" WeCom, "2" through the server
constexpr int CorpId = 81;
constexpr int CorpSecret = 82;
constexpr int AccessToken = 83;
constexpr int AgentId = 84;
constexpr int SafeMessages = 85;        // flag: WeCom "safe" messages
constexpr int SplitTexts = 86;          // flag: split long texts
constexpr int SplitChars = 87;          // characters per part
constexpr int UrlMaxLen = 88;           // longest news link built from a template
constexpr int BatchSends = 89;          // flag: WeCom runs without personal content send to many members per call
constexpr int TokenExpiresIn = 90;
constexpr int TokenFetchTime = 91;
constexpr int CustomerContactOn = 93;   // flag
constexpr int OfflineDirectory = 193;   // flag: the WeCom directory comes from the stored copy
constexpr int LastConnection = 999;     // the company-server connection used last (its key)
} // namespace ParaNo

// How stored texts read as typed values. Every read trims the text first:
// " 1\n" is the flag "1", an empty or blank text is no value.
bool ParaFlagValue(const QString& stored);
std::optional<int> ParaIntValue(const QString& stored);
std::optional<qint64> ParaInt64Value(const QString& stored);

// Typed reads and writes of one number.
QString ReadParaText(ParameterStore& store, int nm);   // trimmed
bool ReadParaFlag(ParameterStore& store, int nm);
std::optional<int> ReadParaInt(ParameterStore& store, int nm);
// A whole number clamped to lo..hi; `fallback` when missing or malformed.
int ReadParaInt(ParameterStore& store, int nm, int fallback, int lo, int hi);
std::optional<qint64> ReadParaInt64(ParameterStore& store, int nm);
void WriteParaFlag(ParameterStore& store, int nm, bool on);   // "1" or "0"
void WriteParaInt(ParameterStore& store, int nm, qint64 value);
void WriteParaText(ParameterStore& store, int nm, const QString& value);

} // namespace tulvex
