#pragma once
// The question the engine asks when its control connection broke and its retry budget is used up:
// retry (with a new budget) or give up. The application shows it as a modal dialog; tests answer it.

#include <cstdint>
#include <functional>

namespace ferrowyn {

class TMFtp;

inline constexpr const char* DisconnectCaption = "Disconnected...";
inline constexpr const char* DisconnectMessageText =
    "The FTP Connection broke. This can be due to bad connections, server problems or other unknown network "
    "statuses.\n\nTo continue, please select from the below actions.";
inline constexpr const char* DisconnectCountLabel = "Maximum retry count:";
inline constexpr int32_t DisconnectCountDefault = 5;
inline constexpr int32_t DisconnectCountMin = 1;
inline constexpr int32_t DisconnectCountMax = 100;

struct TDisconnectChoice {
  bool Retry = false;                       // false: Cancel (also Esc, the close box, a program shutting down)
  int32_t Count = DisconnectCountDefault;   // "Maximum retry count:", 1 to 100
};

using TDisconnectDialog = std::function<TDisconnectChoice(TMFtp& sender)>;

} // namespace ferrowyn
