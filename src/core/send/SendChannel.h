#pragma once

#include <QString>

#include <optional>

namespace tulvex {

class ParameterStore;

// The channel a run sends through: the personal account, WeCom, or WeCom
// through the company server. The values are the stored texts and the
// composer's channel choices.
enum class SendChannel { Personal = 0, WeCom = 1, Server = 2 };

// The channel a stored text names: "0", "1" or "2" after trimming; nothing for
// an empty or any other text.
std::optional<SendChannel> ParseChannel(const QString& stored);
// The stored channel, if the store names one.
std::optional<SendChannel> StoredChannel(ParameterStore& store);
// The channel the program works in: the stored one, else the personal account.
SendChannel ChannelInUse(ParameterStore& store);

// What a change of channel does to the process: ServerMode is on for the
// server channel only; the WeCom values are loaded from `local` for WeCom and
// their credentials cleared for the other two (the server's come at sign-in);
// the channel is stored in `local`.
void SetChannel(SendChannel channel, ParameterStore& local);
// The same on the local store of this thread.
void SetChannel(SendChannel channel);

} // namespace tulvex
