/*
 * Implements the dial-up component over the RemoteAccessService backend: the constructor probes
 * the backend and reads the phone book, and most operations return at once when the backend is
 * absent. Dial first checks that the entry's stored parameters can be read, then starts a dial
 * whose notices reach notifyWindow_ and go on to RasWndProc. It pumps messages until RasWndProc
 * sets Connected or LastError, the program quits, or Counter expires. Dialed and DialledHandle
 * record what this component started, so HangUp ends only that link, and SecretGuard wipes
 * password copies on every way out.
 */
#include "settings/zqRasCmp.h"

#include <algorithm>

#include "platform/MessageDialog.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Longest entry name, user name or password the service takes.
constexpr size_t DialFieldLength = 256;

// The first 256 bytes of a dial field, cut back to the start of a UTF-8 sequence the cut would split.
std::string DialField(const std::string& text) {
  // Texts of 256 bytes or fewer need no cut.
  if (text.size() <= DialFieldLength) return text;
  size_t lead = DialFieldLength;
  while (lead > DialFieldLength - 3 && (Code(text[lead]) & 0xC0) == 0x80) --lead;
  if (lead < DialFieldLength && Code(text[lead]) >= 0xC0) return text.substr(0, lead);
  // Here text[256] starts a character, or no lead byte was found within three steps, so 256 bytes
  // are kept.
  return text.substr(0, DialFieldLength);
}

// Clears a secret when the scope ends, whichever way it ends.
struct SecretGuard {
  std::string& secret;
  ~SecretGuard() { ClearSecret(secret); }
};

struct TState {
  uint16_t State;
  unsigned ResourceId;
  const char* Fallback;
};

// Several dial states share one text; StatusText searches the table in order for the first
// matching state.
constexpr TState StateTable[] = {
    {RASCS_OpenPort, 120, "Initializing..."},
    {RASCS_ConnectDevice, 122, "Dialing..."},
    {RASCS_DeviceConnected, 122, "Dialing..."},
    {RASCS_AllDevicesConnected, 122, "Dialing..."},
    {RASCS_Authenticate, 124, "Verifying user name and password"},
    {RASCS_StartAuthentication, 124, "Verifying user name and password"},
    {RASCS_Authenticated, 131, "User name and password verified"},
    {RASCS_LogonNetwork, 128, "Logging on to Network"},
    {RASCS_Connected, 129, "Successfully connected"},
};

} // namespace

ERASError::ERASError(int32_t code, const std::string& message) : Exception(message), ErrorCode(code) {}

ERASError::ERASError(int32_t code)
    : ERASError(code, [code] {
        const auto service = RemoteAccessService();
        if (!service->Available()) return std::string();
        std::string text;
        return service->ErrorText(code, text) ? text : "RAS error no " + std::to_string(code);
      }()) {}

ECanceledError::ECanceledError() : Exception("RAS Canceled") {}

// The timer is created disabled; only Start enables it, and Dial's wait relies on Stop to disable
// it again.
TTimeCounter::TTimeCounter() {
  Timer.SetEnabled(false);
  Timer.SetInterval(1000);
  Timer.OnTimer = [this] { Tick(); };
}

void TTimeCounter::Start() {
  Remaining = Limit;
  Timer.SetEnabled(true);
}

void TTimeCounter::Stop() { Timer.SetEnabled(false); }

void TTimeCounter::Tick() {
  --Remaining;
  // Tick only sets the flag; Dial's wait loop is what reacts to Expired.
  if (Remaining <= 0) Expired = true;
}

TzqRas::TzqRas(TComponent* owner)
    : TComponent(owner), notifyWindow_([this](TMessage& message) { RasWndProc(message); }) {
  // The component's default is 120 seconds, which overrides the counter's own 60.
  SetTimeOut(120);
  try {
    backend_ = RemoteAccessService();
    libraryLoaded_ = backend_->Available();
    if (libraryLoaded_) GetEntries();
  } catch (...) {
    // A service that fails while starting up counts as absent; the program runs on without dial-up.
    libraryLoaded_ = false;
  }
}

TzqRas::~TzqRas() = default;

const std::vector<std::string>& TzqRas::GetEntries() {
  Entries.clear();
  if (!libraryLoaded_) return Entries;
  std::vector<std::string> names;
  LastError = backend_->EnumEntries(names);
  // A failed enumeration leaves Entries empty because it was cleared above; LastError keeps the
  // code.
  if (LastError == 0) Entries = std::move(names);
  return Entries;
}

const std::string* TzqRas::FindEntry(const std::string& entry) const {
  const auto found =
      std::find_if(Entries.begin(), Entries.end(), [&](const std::string& name) { return SameText(name, entry); });
  // The pointer is into Entries and goes stale at the next GetEntries.
  return found == Entries.end() ? nullptr : &*found;
}

std::string TzqRas::EnumeratedName(const std::string& entry) const {
  const std::string* found = FindEntry(entry);
  return found ? *found : entry;
}

std::vector<TRasConnection> TzqRas::ActiveConnections() {
  std::vector<TRasConnection> connections;
  LastError = backend_->EnumConnections(connections);
  if (LastError != 0) throw ERASError(LastError);
  return connections;
}

void TzqRas::SetService(const std::string& Value) {
  if (Value.empty()) {
    service_.clear();
    return;
  }
  // Without entries, or while connected, the new value is ignored and the old Service stays.
  if (!HasEntries() || Connected) return;
  // Re-reading first lets an entry added since construction be accepted.
  GetEntries();
  if (FindEntry(Value)) {
    service_ = Value;
    return;
  }
  MessageDlg("Wrong Dial-up setting: \"" + Value + "\" does not exists!", TMsgDlgType::mtError, mbOK);
  service_.clear();
}

void TzqRas::LoadDialParams(const std::string& Entry) {
  if (!libraryLoaded_ || Entry.empty()) return;
  ResetState();
  std::string user, password;
  SecretGuard clearPassword{password};
  // The entry is cut to 256 bytes and then spelled the way the phone book spells it.
  LastError = backend_->GetEntryDialParams(EnumeratedName(DialField(Entry)), user, password);
  if (LastError != 0) throw ERASError(0, std::to_string(LastError));
  UserName = user;
  Password = password;
}

bool TzqRas::IsConnected() {
  if (!libraryLoaded_) return false;
  const std::vector<TRasConnection> connections = ActiveConnections();
  for (const TRasConnection& connection : connections)
    if (connection.EntryName == service_ && connection.Handle != ConnectionHandle) {
      ConnectionHandle = connection.Handle;
      return true;
    }
  if (ForceService) return false;
  // The second pass takes the first link that reports a non-empty IP address.
  for (const TRasConnection& connection : connections) {
    std::string ip;
    LastError = backend_->GetIpProjection(connection.Handle, ip);
    if (LastError == ERROR_PROTOCOL_NOT_CONFIGURED)
      throw Exception("Another application is dialing the selected port !");
    if (LastError != 0) throw ERASError(LastError);
    if (!ip.empty()) {
      ConnectionHandle = connection.Handle;
      return true;
    }
  }
  return false;
}

bool TzqRas::DialledConnectionActive() {
  // When nothing was dialled here, the service is not queried.
  if (!libraryLoaded_ || DialledHandle == NoRasConnection) return false;
  const std::vector<TRasConnection> connections = ActiveConnections();
  return std::any_of(connections.begin(), connections.end(),
                     [&](const TRasConnection& connection) { return connection.Handle == DialledHandle; });
}

void TzqRas::Dial() {
  if (!libraryLoaded_) return;
  if (IsConnected() || service_.empty()) {
    // Dialed is cleared, so a later HangUp leaves alone a link this component did not dial.
    Connected = true;
    Dialed = false;
    return;
  }
  // Dialed is set before anything can throw, so the HangUp calls on failure paths act.
  Dialed = true;
  ResetState();
  DialledHandle = NoRasConnection;
  const std::string entry = EnumeratedName(DialField(service_));
  {
    std::string storedUser, storedPassword;
    SecretGuard clearStored{storedPassword};
    // The stored values are only read, to check the entry, and then discarded.
    LastError = backend_->GetEntryDialParams(entry, storedUser, storedPassword);
    if (LastError != 0) throw ERASError(LastError);
  }
  {
    // Always the component's credentials, never the ones stored with the entry.
    std::string password = DialField(Password);
    SecretGuard clearPassword{password};
    TRasConnHandle handle = NoRasConnection;
    LastError = backend_->Dial(entry, DialField(UserName), password, notifyWindow_.Handle(), NotifyMessage, handle);
    // The handle is kept even when Dial fails, so that the HangUp below can end a partly started
    // attempt.
    ConnectionHandle = handle;
    DialledHandle = handle;
  }
  if (LastError != 0) {
    HangUp();
    throw ERASError(LastError);
  }
  {
    // Stops the timer on every way out, including an ERASError thrown by RasWndProc from inside
    // ProcessMessages.
    struct StopCounter {
      TTimeCounter& counter;
      ~StopCounter() { counter.Stop(); }
    } stopCounter{Counter};
    Counter.Start();
    // Messages first, then the sleep, then the test: the time-out then ends within a second of its
    // limit, and success is seen within a second of the connected notice.
    for (;;) {
      // The notices and the counter's ticks are both handled here, through RasWndProc and Tick.
      ProcessMessages();
      Sleep(500);
      if (QuitRequested()) Canceled = true;
      if (Connected || LastError != 0 || Canceled || Counter.Expired) break;
    }
  }
  // The checks run in a fixed order: a service error outranks a cancel, and a cancel outranks the
  // time-out.
  if (LastError != 0) {
    HangUp();
    throw ERASError(LastError);
  }
  if (Canceled) {
    HangUp();
    throw ECanceledError();
  }
  // A connection that came in the same pass as the last tick still counts: it is up and was asked for.
  if (!Connected) {
    HangUp();
    throw Exception("RAS Timed Out");
  }
  if (MinimizeAtConnect) MinimizeDialog();
}

void TzqRas::HangUp() {
  if (!libraryLoaded_) return;
  // A component that never dialled does not hang up or call OnDisconnected, and only clears its
  // flags.
  if (HasEntries() && Dialed) {
    if (DialledHandle != NoRasConnection) backend_->HangUp(DialledHandle);
    DialledHandle = NoRasConnection;
    DoDisconnected();
  }
  Connected = false;
  ConnectionHandle = NoRasConnection;
}

std::string TzqRas::StatusText(uint16_t State) {
  const auto row = std::find_if(std::begin(StateTable), std::end(StateTable),
                                [State](const TState& entry) { return entry.State == State; });
  const bool known = row != std::end(StateTable);
  if (libraryLoaded_) {
    // An unknown state asks the backend for resource 0; if that gives no text, the result is "".
    std::string text = backend_->StateText(known ? row->ResourceId : 0);
    if (!text.empty()) return text;
  }
  return known ? row->Fallback : std::string();
}

void TzqRas::MinimizeDialog() { Sleep(1000); }

void TzqRas::ResetState() {
  // Dialed, DialledHandle and LastError are left alone; Dial resets DialledHandle itself.
  ConnectionHandle = NoRasConnection;
  Connected = false;
  Canceled = false;
  Counter.Expired = false;
}

void TzqRas::DoDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TzqRas::RasWndProc(TMessage& Message) {
  if (Message.Msg != NotifyMessage || !libraryLoaded_) return;
  const auto state = static_cast<TRasConnState>(Message.WParam);
  const auto error = static_cast<int32_t>(Message.LParam);
  // Only the low 16 bits are compared, because the table's states are 16-bit.
  if (OnStatusChange) OnStatusChange(this, StatusText(static_cast<uint16_t>(state & 0xFFFF)));
  // Connected latches: a later notice of another state does not clear it.
  if (!Connected) Connected = state == RASCS_Connected;
  if (error != 0) {
    LastError = error;
    // Reaches whoever dispatches: the application's exception handler, and Dial's wait ends on LastError.
    if (Connected) throw ERASError(error);
  }
}

} // namespace ferrowyn
