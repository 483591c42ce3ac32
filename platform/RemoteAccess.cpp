/*
 * Implements the two dial-up backends, the program-wide backend holder and the reader of dial-up
 * script files. The absent backend answers every call with fixed empty results. The scripted
 * backend records each Dial, copies a script's notices into a pending dial keyed by its handle,
 * and queues them one at a time on its relay target. Each post or timer comes back through
 * OnRelayMessage to DeliverNext, which pops one notice, queues the next and only then forwards the
 * notice to the sink. HangUp erases the pending dial, so deliveries already queued find nothing
 * and are dropped.
 */
#include "platform/RemoteAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "platform/Errors.h"
#include "platform/LocalFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// The relay target's own message: WParam is the dial whose next notice is due.
constexpr unsigned WM_RELAY_NOTICE = WM_USER + 1;

// A function-local static, built on first use; RemoteAccessService hands out copies, so a caller
// keeps an old backend alive after SetRemoteAccessService replaces it.
std::shared_ptr<TRemoteAccess>& CurrentService() {
  static std::shared_ptr<TRemoteAccess> service = std::make_shared<TAbsentRemoteAccess>();
  return service;
}

} // namespace

int32_t TAbsentRemoteAccess::EnumEntries(std::vector<std::string>& names) {
  names.clear();
  return RAS_SUCCESS;
}

int32_t TAbsentRemoteAccess::GetEntryDialParams(const std::string&, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

// The handle is set to NoRasConnection, so the caller never holds an attempt that would need
// hanging up.
int32_t TAbsentRemoteAccess::Dial(const std::string&, const std::string&, const std::string&, TTargetHandle, unsigned,
                                  TRasConnHandle& handle) {
  handle = NoRasConnection;
  return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

int32_t TAbsentRemoteAccess::HangUp(TRasConnHandle) { return RAS_SUCCESS; }

int32_t TAbsentRemoteAccess::EnumConnections(std::vector<TRasConnection>& connections) {
  connections.clear();
  return RAS_SUCCESS;
}

int32_t TAbsentRemoteAccess::GetIpProjection(TRasConnHandle, std::string& ipText) {
  ipText.clear();
  return ERROR_INVALID_HANDLE;
}

bool TAbsentRemoteAccess::ErrorText(int32_t, std::string&) { return false; }

std::string TAbsentRemoteAccess::StateText(unsigned) { return {}; }

// A dial whose notices are still to come; it ends with its last notice or its hang-up.
struct TScriptedRemoteAccess::TPendingDial {
  std::string Entry;
  std::string Ip;
  TTargetHandle Sink = 0;
  unsigned NotifyMessage = 0;
  std::deque<TRasNotice> Notices;
};

// Every message the relay target receives, whether a timer or a posted notice, is routed to
// OnRelayMessage.
TScriptedRemoteAccess::TScriptedRemoteAccess() : relay_([this](TMessage& message) { OnRelayMessage(message); }) {}

TScriptedRemoteAccess::~TScriptedRemoteAccess() = default;

int32_t TScriptedRemoteAccess::EnumEntries(std::vector<std::string>& names) {
  names.clear();
  if (EnumEntriesResult != 0) return EnumEntriesResult;
  names = PhoneBook;
  return RAS_SUCCESS;
}

int32_t TScriptedRemoteAccess::GetEntryDialParams(const std::string& entry, std::string& user,
                                                  std::string& password) {
  user.clear();
  password.clear();
  // The phone-book check comes before DialParamsResult, so an unknown entry answers 623 even when
  // a failure code is set.
  if (std::find(PhoneBook.begin(), PhoneBook.end(), entry) == PhoneBook.end())
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  if (DialParamsResult != 0) return DialParamsResult;
  if (const auto stored = StoredParams.find(entry); stored != StoredParams.end()) {
    user = stored->second.User;
    password = stored->second.Password;
  }
  return RAS_SUCCESS;
}

int32_t TScriptedRemoteAccess::Dial(const std::string& entry, const std::string& user, const std::string& password,
                                    TTargetHandle sink, unsigned notifyMessage, TRasConnHandle& handle) {
  handle = NoRasConnection;
  // The call is recorded before the entry is checked, so rejected dials appear in Dials too, with
  // Handle left as NoRasConnection.
  Dials.push_back({entry, user, password, NoRasConnection});
  if (std::find(PhoneBook.begin(), PhoneBook.end(), entry) == PhoneBook.end())
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  // lastHandle_ starts at 100 and is shared with AddConnection, so the first handle is 101, and
  // dialled and added links never share a handle.
  handle = ++lastHandle_;
  Dials.back().Handle = handle;
  auto dial = std::make_unique<TPendingDial>();
  dial->Entry = entry;
  dial->Sink = sink;
  dial->NotifyMessage = notifyMessage;
  if (!DialScripts.empty()) {
    // Example with two scripts: dials take scripts 0, 1, 1, 1 and so on, because the index is
    // clamped to the last one while scriptsUsed_ keeps counting.
    const TDialScript& script = DialScripts[std::min(scriptsUsed_++, DialScripts.size() - 1)];
    dial->Ip = script.Ip;
    // With a nonzero DialResult the pending dial gets no notices, so nothing is ever delivered for
    // it and it stays until it is hung up.
    if (DialResult == 0) dial->Notices.assign(script.Notices.begin(), script.Notices.end());
  }
  pending_[handle] = std::move(dial);
  // Always defers through a post or a timer, so no notice reaches the sink inside Dial.
  ScheduleNext(handle);
  return DialResult;
}

void TScriptedRemoteAccess::ScheduleNext(TRasConnHandle handle) {
  const auto found = pending_.find(handle);
  if (found == pending_.end() || found->second->Notices.empty()) return;
  const unsigned delay = found->second->Notices.front().DelayMs;
  // The timer id is the handle, so WParam of the WM_TIMER leads OnRelayMessage back to the dial.
  if (delay == 0)
    PostMessage(relay_.Handle(), WM_RELAY_NOTICE, static_cast<uintptr_t>(handle), 0);
  else
    SetTimer(relay_.Handle(), static_cast<unsigned>(handle), delay);
}

void TScriptedRemoteAccess::OnRelayMessage(TMessage& message) {
  if (message.Msg == WM_TIMER) {
    // Killed at once so each timer fires only once; the next notice gets a fresh timer with its
    // own delay.
    KillTimer(relay_.Handle(), static_cast<unsigned>(message.WParam));
    DeliverNext(static_cast<TRasConnHandle>(message.WParam));
  } else if (message.Msg == WM_RELAY_NOTICE) {
    DeliverNext(static_cast<TRasConnHandle>(message.WParam));
  }
}

void TScriptedRemoteAccess::DeliverNext(TRasConnHandle handle) {
  const auto found = pending_.find(handle);
  // A dial that was hung up is gone from pending_, so a post or timer already on its way ends
  // here.
  if (found == pending_.end() || found->second->Notices.empty()) return;
  TPendingDial& dial = *found->second;
  const TRasNotice notice = dial.Notices.front();
  dial.Notices.pop_front();
  // The link is added only once per handle, and only for an error-free connected notice.
  if (notice.State == RASCS_Connected && notice.Error == 0 &&
      std::none_of(Connections.begin(), Connections.end(), [&](const TConnection& c) { return c.Handle == handle; }))
    Connections.push_back({handle, dial.Entry, dial.Ip, 0});
  TMessage forwarded;
  forwarded.Msg = dial.NotifyMessage;
  forwarded.WParam = notice.State;
  forwarded.LParam = notice.Error;
  // These copies stay valid if the sink's handler hangs up and so destroys the pending dial.
  const TTargetHandle sink = dial.Sink;
  // Scheduled before the sink runs: its handler may raise, and the script must go on regardless.
  ScheduleNext(handle);
  SendMessage(sink, forwarded);
}

int32_t TScriptedRemoteAccess::HangUp(TRasConnHandle handle) {
  HungUp.push_back(handle);
  KillTimer(relay_.Handle(), static_cast<unsigned>(handle));
  // Success when the handle was either pending or connected; a link from AddConnection has no
  // pending dial but still hangs up cleanly.
  const bool wasDialling = pending_.erase(handle) != 0;
  const bool wasConnected = std::erase_if(Connections, [&](const TConnection& c) { return c.Handle == handle; }) != 0;
  return wasDialling || wasConnected ? RAS_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t TScriptedRemoteAccess::EnumConnections(std::vector<TRasConnection>& connections) {
  connections.clear();
  if (EnumConnectionsResult != 0) return EnumConnectionsResult;
  // Ip and ProjectionResult are not reported here; only GetIpProjection exposes them.
  for (const TConnection& connection : Connections) connections.push_back({connection.Handle, connection.Entry});
  return RAS_SUCCESS;
}

int32_t TScriptedRemoteAccess::GetIpProjection(TRasConnHandle handle, std::string& ipText) {
  ipText.clear();
  const auto found =
      std::find_if(Connections.begin(), Connections.end(), [&](const TConnection& c) { return c.Handle == handle; });
  if (found == Connections.end()) return ERROR_INVALID_HANDLE;
  // A nonzero ProjectionResult on a link fails the query with that code and leaves ipText empty.
  if (found->ProjectionResult != 0) return found->ProjectionResult;
  ipText = found->Ip;
  return RAS_SUCCESS;
}

bool TScriptedRemoteAccess::ErrorText(int32_t code, std::string& text) {
  const auto found = ErrorTexts.find(code);
  if (found == ErrorTexts.end()) return false;
  text = found->second;
  return true;
}

std::string TScriptedRemoteAccess::StateText(unsigned resourceId) {
  const auto found = StateTexts.find(resourceId);
  return found == StateTexts.end() ? std::string() : found->second;
}

TRasConnHandle TScriptedRemoteAccess::AddConnection(const std::string& entry, const std::string& ip) {
  const TRasConnHandle handle = ++lastHandle_;
  Connections.push_back({handle, entry, ip, 0});
  return handle;
}

void TScriptedRemoteAccess::DropConnection(TRasConnHandle handle) {
  // Pending notices are left alone, so a connected notice still queued for this handle adds the
  // link again.
  std::erase_if(Connections, [&](const TConnection& c) { return c.Handle == handle; });
}

std::shared_ptr<TRemoteAccess> RemoteAccessService() { return CurrentService(); }

void SetRemoteAccessService(std::shared_ptr<TRemoteAccess> backend) {
  // A null backend is replaced by a fresh absent one; holders of the old backend keep their
  // copies.
  CurrentService() = backend ? std::move(backend) : std::make_shared<TAbsentRemoteAccess>();
}

namespace {

[[noreturn]] void BadScriptLine(int lineNumber, const std::string& why) {
  throw EConvertError("Dial-up script line " + std::to_string(lineNumber) + ": " + why);
}

// Splits a notice's "STATE ERROR MS" into its three decimal numbers.
TRasNotice ParseNotice(const std::string& value, int lineNumber) {
  // Example: "8192 0 500" gives state 8192, error 0 and a delay of 500 ms; runs of spaces between
  // the numbers are skipped.
  int32_t numbers[3];
  size_t at = 0;
  for (int32_t& number : numbers) {
    while (at < value.size() && value[at] == ' ') ++at;
    const size_t end = std::min(value.find(' ', at), value.size());
    if (!TryStrToInt(std::string_view(value).substr(at, end - at), number))
      BadScriptLine(lineNumber, "notice needs three numbers");
    at = end;
  }
  // Text after the third number is rejected; only trailing whitespace passes the Trim.
  if (!Trim(value.substr(std::min(at, value.size()))).empty()) BadScriptLine(lineNumber, "notice needs three numbers");
  // The error number may be negative; only the state and the delay are refused below zero.
  if (numbers[0] < 0 || numbers[2] < 0) BadScriptLine(lineNumber, "negative state or delay");
  return {static_cast<TRasConnState>(numbers[0]), numbers[1], static_cast<unsigned>(numbers[2])};
}

} // namespace

std::unique_ptr<TScriptedRemoteAccess> ParseDialupScript(const std::string& text) {
  auto backend = std::make_unique<TScriptedRemoteAccess>();
  TDialScript script;
  int lineNumber = 0;
  for (const std::string& line : SplitLines(text)) {
    ++lineNumber;
    // Only a "#" in the first column marks a comment; an indented "#" goes on to the "=" search.
    if (Trim(line).empty() || line.front() == '#') continue;
    // Pos counts from 1 and gives 0 when "=" is absent; for "entry=Office" it is 6, so the keyword
    // is "entry" and the value is "Office".
    const int equals = Pos("=", line);
    if (equals == 0) BadScriptLine(lineNumber, "no \"=\"");
    const std::string keyword = Trim(Copy(line, 1, equals - 1));
    // The value is not trimmed here, so spaces around entry and user names are kept.
    const std::string value = Copy(line, equals + 1, static_cast<int>(line.size()));
    if (keyword == "entry") {
      if (value.empty()) BadScriptLine(lineNumber, "empty entry name");
      backend->PhoneBook.push_back(value);
    } else if (keyword == "user") {
      if (backend->PhoneBook.empty()) BadScriptLine(lineNumber, "user before any entry");
      backend->StoredParams[backend->PhoneBook.back()].User = value;
    } else if (keyword == "connection") {
      // Splitting at the last comma lets entry names contain commas; a comma in the first position
      // would leave the entry empty.
      const size_t comma = value.rfind(',');
      if (comma == std::string::npos || comma == 0) BadScriptLine(lineNumber, "connection needs ENTRY,IPV4");
      backend->AddConnection(value.substr(0, comma), Trim(value.substr(comma + 1)));
    } else if (keyword == "dial-ip") {
      // The dial-ip and notice lines feed one script wherever they appear in the file; a later
      // dial-ip overrides an earlier one.
      script.Ip = Trim(value);
    } else if (keyword == "notice") {
      script.Notices.push_back(ParseNotice(value, lineNumber));
    } else {
      BadScriptLine(lineNumber, "unknown keyword \"" + keyword + "\"");
    }
  }
  // The script is added even when it has no notices, so every accepted dial reuses this one
  // script.
  backend->DialScripts.push_back(std::move(script));
  return backend;
}

std::unique_ptr<TScriptedRemoteAccess> RemoteAccessFromConfiguration() {
  const std::string path = EnvironmentVariable(DialupScriptVariable);
  if (path.empty()) return nullptr;
  TLocalFile file;
  std::string text;
  if (!file.OpenForReading(path) || !file.ReadToEnd(text)) {
    // errno is saved before the message string is built, since that work could change it.
    const int error = errno;
    throw EInOutError(error, std::string("Cannot read the dial-up script ") + path);
  }
  return ParseDialupScript(text);
}

void ClearSecret(std::string& secret) {
  // Through a volatile pointer, so the stores are not dropped as dead before the release.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

} // namespace ferrowyn
