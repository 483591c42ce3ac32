#pragma once
// The dial-up component: lists the phone-book entries of the dial-up service, tells whether a dial-up
// link is up, dials one entry and waits for it with a time-out, and hangs up the link it dialled itself.
// It works through the program's dial-up backend (RemoteAccessService); without the service every
// operation does nothing and reports nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/RemoteAccess.h"

namespace ferrowyn {

// Number of the dial notices on the component's notification target.
constexpr unsigned WM_RASDIALEVENT = WM_USER + 1200;

// Receives the text of each dial progress state.
using TRASNotifyEvent = std::function<void(TComponent* Sender, const std::string& RASStatusStr)>;

// A failure reported by the dial-up service; the message is the service's wording of ErrorCode.
class ERASError : public Exception {
public:
  // Message from the current backend's wording, else "RAS error no " + Code; empty without the service.
  explicit ERASError(int32_t code);
  // A given message (parameter reads report the bare code this way, with ErrorCode 0).
  ERASError(int32_t code, const std::string& message);
  int32_t ErrorCode;
};

// A dial ended because it was cancelled.
class ECanceledError : public Exception {
public:
  ECanceledError();
};

// A countdown in whole seconds, ticked by a one-second timer of the message loop; the dial's time-out.
class TTimeCounter {
public:
  // Limit 60, timer stopped.
  TTimeCounter();
  TTimeCounter(const TTimeCounter&) = delete;
  TTimeCounter& operator=(const TTimeCounter&) = delete;

  // Remaining takes Limit and the timer starts (Expired is left as it is).
  void Start();
  // Stops the timer.
  void Stop();
  // One second gone: Remaining goes down by 1; at 0 or less Expired is set (the timer keeps running).
  void Tick();

  // Interval 1,000 ms; its ticks run Tick.
  TTimer Timer;
  // Seconds left.
  int32_t Remaining = 0;
  // Seconds to count from Start.
  int32_t Limit = 60;
  // Set once the countdown reached 0; cleared only by the dial-up component's ResetState.
  bool Expired = false;
};

class TzqRas : public TComponent {
public:
  // Takes the program's dial-up backend; when it is available, enumerates the phone book. A failure of
  // the backend here leaves the component without the service; it never raises.
  explicit TzqRas(TComponent* owner = nullptr);
  ~TzqRas() override;

  // Re-reads the phone book into Entries (empty on a failure, whose code goes to LastError).
  const std::vector<std::string>& GetEntries();
  // Whether Entries holds any entry (no re-read).
  bool HasEntries() const { return !Entries.empty(); }
  // Whether a dial-up link counts as up: first one of Service whose handle is not ConnectionHandle, then
  // (ForceService false) any with an IPv4 address. Stores the link found in ConnectionHandle. Raises
  // ERASError on a service failure, Exception on result 731 of the address query.
  bool IsConnected();
  // Whether the link this component dialled is still among the service's links (raises as IsConnected).
  bool DialledConnectionActive();
  // Dials Service with UserName and Password and returns once connected. Does nothing without the
  // service; sets Connected without dialling when a link is up already or Service is empty. Raises
  // ERASError, ECanceledError or Exception "RAS Timed Out"; a failed, cancelled or expired attempt is hung
  // up first.
  void Dial();
  // Hangs up the link this component dialled (then OnDisconnected); always clears Connected and
  // ConnectionHandle. Never touches another link.
  void HangUp();
  // Copies the user name and password stored with Entry into UserName and Password; raises ERASError
  // with the bare code as its message when the service refuses.
  void LoadDialParams(const std::string& Entry);
  // The service's text of a dial state, else the built-in one ("" for states without one).
  std::string StatusText(uint16_t State);
  // Waits 1,000 ms; there is no system dial dialog to minimise on Linux.
  void MinimizeDialog();
  // Clears the state of one dial: ConnectionHandle -1, Connected, Canceled, Counter.Expired.
  void ResetState();
  // Calls OnDisconnected when it is assigned.
  void DoDisconnected();
  // Handles the messages of the notification target: dial notices (state, error).
  void RasWndProc(TMessage& Message);

  // Phone-book entry to dial. Setting it checks it against the phone book (see SetService).
  const std::string& Service() const { return service_; }
  // "" empties Service. With entries and not Connected: a name found (any letter case) is taken as
  // written; another shows the "Wrong Dial-up setting" error box and empties Service. Otherwise Service
  // keeps its value.
  void SetService(const std::string& Value);
  // Seconds a dial may take (Counter.Limit).
  int32_t TimeOut() const { return Counter.Limit; }
  void SetTimeOut(int32_t Value) { Counter.Limit = Value; }
  // Whether the service's own back end is there (fixed at creation).
  bool LibraryLoaded() const { return libraryLoaded_; }
  // The notification target that receives the dial notices.
  TTargetHandle NotifyWindow() const { return notifyWindow_.Handle(); }

  // True: only a link of Service counts as connected; false: any link with an address counts too.
  bool ForceService = false;
  // After a successful dial, run MinimizeDialog.
  bool MinimizeAtConnect = false;
  // Password given to the dial (its first 256 bytes); never shown or logged.
  std::string Password;
  // User name given to the dial (its first 256 bytes).
  std::string UserName;
  // Kept for the settings; the component does not act on it.
  bool RemovePassword = true;
  // Called with the text of each dial notice's state.
  TRASNotifyEvent OnStatusChange;
  // Called by HangUp after it hung up the dialled link.
  TNotifyEvent OnDisconnected;

  // Phone-book entries of the last enumeration, in the service's order.
  std::vector<std::string> Entries;
  // The link IsConnected found last, or the dial in progress; NoRasConnection when none.
  TRasConnHandle ConnectionHandle = NoRasConnection;
  // The attempt or link this component dialled; the only one HangUp ends. NoRasConnection when none.
  TRasConnHandle DialledHandle = NoRasConnection;
  // Message number of the dial notices.
  const unsigned NotifyMessage = WM_RASDIALEVENT;
  // True once this component started a dial, so HangUp may hang up.
  bool Dialed = false;
  // Last result code of the service.
  int32_t LastError = 0;
  // The dial's time-out.
  TTimeCounter Counter;
  // Ends a dial's wait with ECanceledError; also set when the program is quitting.
  bool Canceled = false;
  // Set by the connected notice, or by Dial when there was nothing to dial.
  bool Connected = false;

private:
  // Entry as the phone book spells it when Entries holds it in any letter case, else unchanged.
  std::string EnumeratedName(const std::string& entry) const;
  // The phone book's entry of that name (letter case aside), or null.
  const std::string* FindEntry(const std::string& entry) const;
  // The active links; raises ERASError when they cannot be listed.
  std::vector<TRasConnection> ActiveConnections();

  std::shared_ptr<TRemoteAccess> backend_;
  bool libraryLoaded_ = false;
  std::string service_;
  // Last member: destroyed first, so no notice reaches a half-destroyed component.
  TMessageTarget notifyWindow_;
};

} // namespace ferrowyn
