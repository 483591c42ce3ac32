#include "engine/Ftp.h"

#include <algorithm>
#include <tuple>

#include "listing/FtpIndex.h"
#include "listing/FtpPaths.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

const char* DefaultInfoText(FtpInfo code) {
  switch (code) {
    case infoNotConnected: return "Not connected to server";
    case infoBusy: return "Already busy";
    case infoLoggedIn: return "Logged in";
    case infoResumeUnsupported: return "This site cannot resume broken downloads/uploads";
    case infoFileListAborted: return "Building \"FileList\" abnormally terminated";
    default: return "";
  }
}

// "PASS x" and "ACCT x" command lines are shown masked: both carry secrets.
bool CarriesSecret(std::string_view line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  const auto word = line.substr(start, 5);
  return SameText(word, "PASS ") || SameText(word, "ACCT ");
}

constexpr int ListenerSlots = 16;
constexpr int NotifyKinds = 16;

} // namespace

TMFtp::TMFtp(TComponent* owner)
    : TMSocket(owner), ListenSocket(std::make_unique<TMSocket>(this)), DataSocket(std::make_unique<TMSocket>(this)) {
  SetNoopInterval(120);
  NoopTimer.OnTimer = [this] { KeepAliveTimer(); };
  inactivityTimer_.SetEnabled(false);
  inactivityTimer_.SetInterval(1000);
  inactivityTimer_.OnTimer = [this] { InactivityTick(); };
  abortResetTimer_.SetEnabled(false);
  abortResetTimer_.SetInterval(AbortResetGraceMs);
  abortResetTimer_.OnTimer = [this] { ResetUploadData(); };
  OnNotifyMessage = [this](TMessage& message) { HandleNotifyMessage(message); };
  OnConnect = [this](TMSocket*) { ControlConnected(); };
  OnDisconnect = [this](TMSocket*) { ControlDisconnected(); };
  OnRead = [this](TMSocket*) { ControlRead(); };
  OnTimeout = [this](TMSocket*) { ControlTimeout(); };
  Port = 21;
}

TMFtp::~TMFtp() {
  *alive_ = false;
  Quitting = true;
  // The control socket goes without OnDisconnect: the base destructor closes it silently.
  OnDisconnect = nullptr;
  Abandon();
}

void TMFtp::SetAsynchronous(bool value) {
  if (!Busy) asynchronous_ = value;
}

void TMFtp::SetNoopInterval(uint16_t seconds) {
  NoopIntervalMs = seconds * 1000;
  NoopTimer.SetEnabled(false);
  NoopTimer.SetInterval(static_cast<unsigned>(NoopIntervalMs));
  NoopTimer.SetEnabled(LoggedIn);
}

void TMFtp::EnableKeepAlive(bool enabled) { NoopTimer.SetEnabled(enabled); }

void TMFtp::NewOperation() { ++operation_; }

bool TMFtp::BeginOperation() {
  // A keep-alive is not the owner's operation: the owner's waits for it (for at most TimeOut) instead of
  // being refused, so that a click at the wrong second is not lost.
  if (Connected && KeepAliveRunning()) {
    const auto alive = alive_;
    const uint64_t deadline = GetTickCount() + TimeOutMs();
    while (*alive && KeepAliveRunning() && GetTickCount() < deadline && !QuitRequested()) {
      WaitForEvents(2);
      ProcessMessages();
    }
    if (!*alive) return false;
  }
  // Also between a break and the reconnect's new connection there is no connection to send on.
  if (!Connected || reconnectPending_ || ReconnectUnderWay) {
    OperationOk = false;
    static_cast<void>(DoFtpInfo(infoNotConnected));
    return false;
  }
  // A log-in is not marked busy, yet a command sent meanwhile would take its replies.
  if (Busy || loginUnderWay_) {
    static_cast<void>(DoFtpInfo(infoBusy));
    return false;
  }
  NewOperation();
  Busy = true;
  // Every operation starts from fresh state, all of it here: nothing of an earlier one can reach it (an
  // abort before the data connection, say, counts the replies it is owed from the transfer's end marks).
  op_ = {};
  OperationOk = true;
  ErrorCode = errNone;
  LastErrorText.clear();
  DataDone = false;
  ReplyDone = false;
  BytesTransferred = 0;
  PartialDataLine.clear();
  LocalFileSize = 0;
  UploadRemoteSize = 0;
  DownloadRemoteSize = 0;
  EnableKeepAlive(false);
  return Announce(OnFtpBusy, notifyFtpBusy);
}

void TMFtp::OperationDone() {
  ReplyHandler = nullptr;
  // At most one completion per operation: a late reply or a data error after the end posts nothing.
  if (completed_ == operation_) return;
  // Every successful end of a transfer passes here: a resumed one is checked first, a download's length too.
  if (op_.checkResumedSize && !ResumedTransferChecked()) return;
  if (!CheckDownloadLength()) return;
  // After an abort the completion waits for the abort's replies, so that none can reach the next operation.
  if (abortRepliesAwaited_) {
    completionHeld_ = true;
    return;
  }
  completed_ = operation_;
  PostMessage(WindowHandle(), WM_FTP_READY, static_cast<uintptr_t>(operation_), 0);
}

void TMFtp::Fail(FtpError code) {
  // A reconnect's look-up or connect that fails closes no connection, yet it is a failed attempt all the same.
  const bool attemptFailed = reconnectAttempt_ && !SocketConnected;
  loginUnderWay_ = false;
  ReplyHandler = nullptr;
  ErrorCode = code;
  const auto alive = alive_;
  // The text goes with this error: a reconnect that runs inside the closes reports errors of its own.
  std::string text = std::move(ErrorText);
  ErrorText.clear();
  // An upload that is not through ends with a reset, so that the server does not keep it as the whole file.
  if (Uploading() && !op_.uploadEnded) DataSocket->ResetOnClose();
  // The disconnect handling runs inside the closes (also of a data connect still under way).
  if (!CloseDataSockets()) return;
  if (SocketConnected) {
    breakCode_ = code;
    breakText_ = text;
    const auto closing = MarkWhile(closingOnFailure_);
    Close();
  }
  if (*alive) {
    ErrorText = std::move(text);
    if (!DoFtpError(code)) return;
  }
  if (*alive && attemptFailed && reconnectAttempt_) {
    reconnectAttempt_ = false;
    PostReconnect();
  }
}

bool TMFtp::WaitWhileBusy() {
  const auto alive = alive_;
  ++waitDepth_;
  {
    const TScopeExit leave([&] {
      if (*alive) --waitDepth_;
    });
    while (*alive && Busy && !asynchronous_ && !QuitRequested()) {
      WaitForEvents(2);
      ProcessMessages();
    }
  }
  if (!*alive) return false;
  // A reconnect held for this wait starts once the caller has its operation's outcome.
  if (waitDepth_ == 0 && reconnectAfterWait_) {
    reconnectAfterWait_ = false;
    PostReconnect();
  }
  return true;
}

void TMFtp::HandleNotifyMessage(TMessage& message) {
  const auto alive = alive_;
  if (message.Msg == WM_FTP_QUIT) {
    Busy = false;
    EnableKeepAlive(false);
    LoggedIn = false;
    if (!Announce(OnFtpQuit, notifyFtpQuit)) return;
    // An open-path request that is still waiting logs in again.
    if (OpenPathPhase == 1) Login();
    return;
  }
  if (message.Msg == WM_FTP_RECONNECT) {
    if (!reconnectPending_ || message.WParam != reconnectTicket_) return;  // overtaken by a log-in
    reconnectPending_ = false;
    if (ReconnectMayStart())
      RunReconnect();
    else
      NotifyDisconnected();
    return;
  }
  if (message.Msg != WM_FTP_READY || message.WParam != operation_) return;  // a stale completion
  // First the finished operation's own state is finished; only then do owners hear of it, so that an
  // operation they start from an event finds nothing of this one left to close.
  const TMFtpOperation state = OperationState;
  const bool aborted = AbortPending;
  loginUnderWay_ = false;
  Busy = false;
  AbortPending = false;
  AbortSent = false;
  // The transfer's data sockets and local file, whatever ended it.
  if (DataSocketsOpen()) ResetDataSockets();
  EndLocalFile();
  EndListingLog();
  if (state != opKeepAliveNoop) OperationState = opIdle;  // the NOOP's state stays until the next operation
  EnableKeepAlive(true);
  bool restoring = false;  // the log-in of a reconnect: its folder change follows
  bool restored = false;   // the folder change that ends a reconnect's restore
  bool indexRead = false;
  switch (state) {
    case opLogin:
      LoggedIn = true;
      StopReconnect = true;
      reconnectAttempt_ = false;
      restoring = RestoreAfterReconnect;
      SetNoopInterval(120);
      break;
    case opChangeFolder:
      restored = RestoreAfterReconnect && restoreOperation_ == operation_;
      if (restored) RestoreAfterReconnect = false;  // from here on the owner hears everything again
      break;
    case opListing:
      // The fresh rows move into the current tables; without a LIST the current tables stay as they are,
      // which is what copying the untouched incoming tables again would give.
      if (op_.listSent) {
        Files.Assign(std::move(IncomingFiles));
        Folders.Assign(std::move(IncomingFolders));
        op_.listSent = false;
      }
      SaveListingCache();
      break;
    case opIndexDownload:
      // An index transfer that failed has reported its error; a partial file is not read as the index.
      indexRead = OperationOk && ParseIndexFile(theFile_, Folders, Files);
      if (indexRead) SaveListingCache();
      break;
    default: break;
  }
  if (reconnectAfterCompletion_) {
    // A caller waiting for the operation the break ended returns first, with its outcome.
    reconnectAfterCompletion_ = false;
    if (waitDepth_ > 0)
      reconnectAfterWait_ = true;
    else
      PostReconnect();
  }

  if (aborted) {
    if (!Announce(OnAborted, notifyAborted)) return;
  }
  if (!Announce(OnFtpReady, notifyFtpReady)) return;
  switch (state) {
    case opLogin:
      if (!Raise(OnLoggedIn)) return;
      // A reconnect goes back to the folder it was in; that folder change ends the restore.
      if (restoring)
        RestoreFolder();
      else if (!NotifyListeners(notifyLoggedIn))
        return;
      break;
    case opChangeFolder:
      if (!Raise(OnDirectoryChanged)) return;
      if (!restored && !NotifyListeners(notifyDirectoryChanged)) return;
      break;
    case opListing:
      if (!Announce(OnListingDone, notifyListingDone)) return;
      break;
    case opIndexDownload:
      if (!indexRead || !Announce(OnIndexFileReceived, notifyIndexFileReceived)) return;
      break;
    case opDownload:
      if (!Announce(OnFileReceived, notifyFileReceived)) return;
      break;
    case opUpload:
      if (!Announce(OnFileStored, notifyFileStored)) return;
      break;
    default: break;  // idle, the keep-alive listing (silent), the keep-alive NOOP (ended by its reply)
  }
}

// --- Reporting ---

bool TMFtp::Muted() const { return RestoreAfterReconnect && operation_ == restoreOperation_; }

bool TMFtp::DoFtpInfo(FtpInfo code, const std::string& text) {
  if (Muted()) return true;
  std::string shown = text.empty() ? std::string(DefaultInfoText(code)) : text;
  if (code == infoCommandSent && CarriesSecret(shown)) shown = UpperCase(TrimView(shown).substr(0, 4)) + " ***************";
  if (!Raise(OnFtpInfo, code, shown)) return false;
  for (int slot = 0; slot < ListenerSlots; ++slot)
    if (const auto listener = infoListeners_[slot]; !Raise(listener, code, shown)) return false;  // a copy: it may remove itself
  return true;
}

bool TMFtp::DoFtpError(FtpError code) {
  // A muted error still counts: the operation's state must not look successful.
  OperationOk = false;
  ErrorCode = code;
  LastErrorText = ErrorText;
  if (!Muted() && !Raise(OnFtpError, code, ErrorText)) return false;
  ErrorText.clear();
  return true;
}

void TMFtp::OwnerFailed(bool alive, const std::string& message) {
  if (alive && (Busy || loginUnderWay_)) {
    OperationOk = false;
    ErrorCode = errInternal;
    LastErrorText = message;
  }
  ReportException(message);
}

bool TMFtp::NotifyListeners(int kind) {
  if (kind < 1 || kind > NotifyKinds) return true;
  for (int slot = 0; slot < ListenerSlots; ++slot)
    if (const auto listener = notifyListeners_[kind - 1][slot]; !Raise(listener)) return false;
  return true;
}

int TMFtp::AddInfoListener(TMFtpInfoEvent handler) {
  if (!handler) return -1;
  for (int slot = 0; slot < ListenerSlots; ++slot)
    if (!infoListeners_[slot]) {
      infoListeners_[slot] = std::move(handler);
      return slot + 1;
    }
  return -1;
}

int TMFtp::AddNotifyListener(int kind, TNotifyEvent handler) {
  if (!handler || kind < 1 || kind > NotifyKinds) return -1;
  auto& row = notifyListeners_[kind - 1];
  for (int slot = 0; slot < ListenerSlots; ++slot)
    if (!row[slot]) {
      row[slot] = std::move(handler);
      return slot + 1;
    }
  return -1;
}

void TMFtp::RemoveInfoListener(int slot) {
  if (slot >= 1 && slot <= ListenerSlots) infoListeners_[slot - 1] = nullptr;
}

void TMFtp::RemoveNotifyListener(int kind, int slot) {
  if (kind >= 1 && kind <= NotifyKinds && slot >= 1 && slot <= ListenerSlots)
    notifyListeners_[kind - 1][slot - 1] = nullptr;
}

// --- Disconnection ---

bool TMFtp::DataSocketsOpen() const {
  return DataSocket->SocketHandle != INVALID_SOCKET || ListenSocket->SocketHandle != INVALID_SOCKET;
}

void TMFtp::InactivityTick() {
  const bool dataOpen = DataSocketsOpen();
  const uint64_t now = GetTickCount();
  if (!dataOpen && !ReplyAwaited()) {
    lastActivity_ = now;  // nothing is awaited: the count starts with the next command
    return;
  }
  if (now - lastActivity_ < TimeOutMs()) return;
  lastActivity_ = now;
  if (dataOpen)
    DataTimeout();
  else
    ReplyTimeout();
}

void TMFtp::ReplyTimeout() {
  ErrorText = "Connection timed out";
  Fail(errTimeout);
}

void TMFtp::ControlTimeout() {
  // Abandon the attempt first, so that a late answer can never continue the log-in.
  ++connection_;
  Abandon();
  ErrorText = "Connection timed out";
  Fail(errTimeout);
}

void TMFtp::ControlDisconnected() {
  EnableKeepAlive(false);
  if (ReconnectUnderWay) return;  // a close the running reconnect caused
  if (!closingOnFailure_) {
    breakCode_ = errNone;
    breakText_.clear();
    if (SocketError != 0) std::tie(breakCode_, breakText_) = SocketErrorCause(SocketError);
  }
  breakAtProxy_ = !closingOnFailure_ && ProxyAnswering();
  if (!ReconnectMayStart()) {
    NotifyDisconnected();
    return;
  }
  // The folder to go back to is the one before the break, however many attempts the reconnect takes. A break
  // during a log-in goes back to where that log-in was going (the initial folder, or the server's start folder
  // when there is none: ""), not to a folder the owner was never shown.
  if (!RestoreAfterReconnect)
    SavedFolder = LoggedIn                    ? SetTrailingSlash(CurrentDirectory, false)
                  : InitialDirectory.empty() ? std::string()
                                             : SetTrailingSlash(InitialDirectory, false);
  if (Busy && OperationState == opKeepAliveNoop) Busy = false;  // the keep-alive NOOP simply ends with the connection
  if (Busy) {
    EndBrokenOperation();
    return;
  }
  RunReconnect();
}

bool TMFtp::ReconnectMayStart() const {
  // The same values would be refused again: neither the dialog nor a new attempt can help.
  if (LoginRefused()) return false;
  // After a quit only a log-in that has just failed within a reconnect series goes on.
  return !Quitting || (!LoggedIn && ReconnectBudget >= 0 && ErrorCode != errNone);
}

void TMFtp::EndBrokenOperation() {
  // The operation ends first, so that its caller returns and its own event fires; the reconnect follows its
  // completion and so never meets a busy engine.
  ResetDataSockets();
  EndLocalFile();
  EndListingLog();
  ForgetAbort();
  RestoreAfterReconnect = false;  // the owner hears of the break
  op_.listSent = false;              // a listing cut short leaves the current tables as they are
  // A Fail that closed the connection holds its text back and reports it after this error.
  if (!DoFtpError(errConnectionReset, "The connection to the server was closed before the operation ended")) return;
  OperationDone();
  reconnectPending_ = true;
  reconnectAfterCompletion_ = true;
}

bool TMFtp::Reconnecting() const {
  return reconnectPending_ || reconnectAfterCompletion_ || reconnectAfterWait_ || ReconnectUnderWay ||
         RestoreAfterReconnect;
}

bool TMFtp::WaitWhileReconnecting() {
  const auto alive = alive_;
  // A reconnect held for an outer wait: this caller has the outcome it waited for and waits for the reconnect.
  if (reconnectAfterWait_) {
    reconnectAfterWait_ = false;
    PostReconnect();
  }
  while (*alive && Reconnecting() && !Quitting && !QuitRequested()) {
    WaitForEvents(2);
    ProcessMessages();
  }
  return *alive;
}

void TMFtp::PostReconnect() {
  reconnectPending_ = true;
  PostMessage(WindowHandle(), WM_FTP_RECONNECT, static_cast<uintptr_t>(++reconnectTicket_), 0);
}

void TMFtp::RunReconnect() {
  const auto alive = alive_;
  const uint64_t announced = disconnects_;
  if (Reconnect() || !*alive) return;
  // No new connection attempt is under way: nothing may be left waiting for one.
  ReconnectUnderWay = false;
  RestoreAfterReconnect = false;
  reconnectAttempt_ = false;
  if (disconnects_ == announced) NotifyDisconnected();
}

bool TMFtp::Reconnect() {
  const auto alive = alive_;
  ReconnectUnderWay = true;
  StopReconnect = false;
  RestoreAfterReconnect = false;
  reconnectAttempt_ = false;
  if (ReconnectBudget <= 0) {
    TDisconnectChoice choice;
    if (DisconnectDialog && !QuitRequested() && !CallOwner([&] { choice = DisconnectDialog(*this); })) return true;
    if (!choice.Retry || QuitRequested()) {
      Fail(errLogin, "The connection was closed and reconnecting was cancelled");
      return false;
    }
    ReconnectBudget = reconnectCount_ = std::clamp(choice.Count, DisconnectCountMin, DisconnectCountMax);
  }
  // One attempt, counted here alone: the count the user gave is the number of attempts.
  --ReconnectBudget;
  const int32_t count = reconnectCount_ > 0 ? reconnectCount_ : Retries;
  if (!DoFtpError(errConnectionReset, "The connection to the server was closed; reconnecting") ||
      !DoFtpInfo(infoNotConnected, "Reconnecting (" + std::to_string(count - ReconnectBudget) + "/" +
                                       std::to_string(count) + ")."))
    return true;
  if (RetryInterval != 0) {
    const uint64_t end = GetTickCount() + 1000;
    while (*alive && !StopReconnect && !Quitting && !QuitRequested()) {
      const uint64_t now = GetTickCount();
      if (now >= end) break;
      WaitForEvents(static_cast<unsigned>(std::min<uint64_t>(end - now, 10)));
      ProcessMessages();
    }
    if (!*alive) return true;
  }
  if (StopReconnect || Quitting || QuitRequested()) return false;
  if (ConfirmDialUp) {
    // A failed dial is shown (CallOwner) and ends the reconnect.
    bool dialled = false;
    if (!CallOwner([&] {
          ConfirmDialUp(this);
          dialled = true;
        }))
      return true;
    if (!dialled || StopReconnect || Quitting) return false;
  }
  RestoreAfterReconnect = true;
  reconnectAttempt_ = true;
  OpenConnection();
  return true;
}

void TMFtp::ForgetAbort() {
  abortRepliesAwaited_ = false;
  completionHeld_ = false;
  abortResetTimer_.SetEnabled(false);
}

void TMFtp::NotifyDisconnected() {
  Connected = false;
  inactivityTimer_.SetEnabled(false);
  reconnectAfterCompletion_ = reconnectAfterWait_ = false;
  loginUnderWay_ = false;
  // The announcement is heard, and nothing waits any longer for a reconnect.
  RestoreAfterReconnect = false;
  reconnectAttempt_ = false;
  reconnectPending_ = false;
  ++disconnects_;
  // With the connection gone no abort reply will come.
  ForgetAbort();
  // Finished before it is told: an owner that logs in again from the notice starts from here.
  NewOperation();
  PostMessage(WindowHandle(), WM_FTP_QUIT, 0, 0);
  OperationState = opIdle;
  OperationDone();
  static_cast<void>(DoFtpInfo(infoNotConnected, "Disconnected"));
}

} // namespace ferrowyn
