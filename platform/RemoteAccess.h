#pragma once
// The dial-up service behind the dial-up component: phone-book entries, stored dial parameters, dialling
// with progress notices, active dial-up links and their IPv4 addresses. States and result codes keep the
// Remote Access Service numbering. Linux has no such service, so the program's default backend is the
// absent one; a scripted backend stands in for tests and for trying the dial-up path by hand.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace ferrowyn {

// Connection states of a dial in progress, as the notices carry them.
using TRasConnState = uint32_t;
constexpr TRasConnState RASCS_OpenPort = 0;
constexpr TRasConnState RASCS_PortOpened = 1;
constexpr TRasConnState RASCS_ConnectDevice = 2;
constexpr TRasConnState RASCS_DeviceConnected = 3;
constexpr TRasConnState RASCS_AllDevicesConnected = 4;
constexpr TRasConnState RASCS_Authenticate = 5;
constexpr TRasConnState RASCS_AuthNotify = 6;
constexpr TRasConnState RASCS_AuthRetry = 7;
constexpr TRasConnState RASCS_AuthCallback = 8;
constexpr TRasConnState RASCS_AuthChangePassword = 9;
constexpr TRasConnState RASCS_AuthProject = 10;
constexpr TRasConnState RASCS_AuthLinkSpeed = 11;
constexpr TRasConnState RASCS_AuthAck = 12;
constexpr TRasConnState RASCS_ReAuthenticate = 13;
constexpr TRasConnState RASCS_Authenticated = 14;
constexpr TRasConnState RASCS_PrepareForCallback = 15;
constexpr TRasConnState RASCS_WaitForModemReset = 16;
constexpr TRasConnState RASCS_WaitForCallback = 17;
constexpr TRasConnState RASCS_Projected = 18;
constexpr TRasConnState RASCS_StartAuthentication = 19;
constexpr TRasConnState RASCS_CallbackComplete = 20;
constexpr TRasConnState RASCS_LogonNetwork = 21;
constexpr TRasConnState RASCS_Connected = 0x2000;

// Result codes (0 is success); a backend may return any other code of the same numbering.
constexpr int32_t RAS_SUCCESS = 0;
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_BUFFER_TOO_SMALL = 603;
constexpr int32_t ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
constexpr int32_t ERROR_NO_CONNECTION = 668;
constexpr int32_t ERROR_PROTOCOL_NOT_CONFIGURED = 731;

// Identifies one connection or dial attempt; NoRasConnection when there is none.
using TRasConnHandle = int32_t;
constexpr TRasConnHandle NoRasConnection = -1;

// One active dial-up link as the enumeration reports it.
struct TRasConnection {
  TRasConnHandle Handle = NoRasConnection;
  std::string EntryName;
};

// The calls the dial-up component makes. Every call runs on the loop's thread and returns at once.
class TRemoteAccess {
public:
  virtual ~TRemoteAccess() = default;

  // Whether the service exists on this machine; fixed for the backend's lifetime.
  virtual bool Available() const = 0;
  // The phone-book entries in the service's order; Names is emptied first.
  virtual int32_t EnumEntries(std::vector<std::string>& names) = 0;
  // The user name and password stored with Entry, which must equal an enumerated entry.
  virtual int32_t GetEntryDialParams(const std::string& entry, std::string& user, std::string& password) = 0;
  // Starts dialling Entry (which must equal an enumerated entry) with the given credentials. Handle
  // receives the attempt's handle, also when the result is an error after the attempt existed (it must then
  // be hung up). Progress follows as messages NotifyMessage to Sink through the event loop, never inside
  // this call, in order: WParam the state, LParam the error code (0 for none). None follow HangUp(Handle).
  virtual int32_t Dial(const std::string& entry, const std::string& user, const std::string& password,
                       TTargetHandle sink, unsigned notifyMessage, TRasConnHandle& handle) = 0;
  // Ends a dial attempt or connection and stops its notices.
  virtual int32_t HangUp(TRasConnHandle handle) = 0;
  // The active dial-up links (never LAN links); Connections is emptied first.
  virtual int32_t EnumConnections(std::vector<TRasConnection>& connections) = 0;
  // The IPv4 address of a connection as dotted text ("" while it has none).
  virtual int32_t GetIpProjection(TRasConnHandle handle, std::string& ipText) = 0;
  // The service's wording of a result code; false when it has none.
  virtual bool ErrorText(int32_t code, std::string& text) = 0;
  // The service's text with a state-text resource id; "" when it has none.
  virtual std::string StateText(unsigned resourceId) = 0;
};

// No dial-up service: no entries, no links, nothing dials, and nothing is ever reported.
class TAbsentRemoteAccess final : public TRemoteAccess {
public:
  bool Available() const override { return false; }
  int32_t EnumEntries(std::vector<std::string>& names) override;
  int32_t GetEntryDialParams(const std::string& entry, std::string& user, std::string& password) override;
  int32_t Dial(const std::string& entry, const std::string& user, const std::string& password, TTargetHandle sink,
               unsigned notifyMessage, TRasConnHandle& handle) override;
  int32_t HangUp(TRasConnHandle handle) override;
  int32_t EnumConnections(std::vector<TRasConnection>& connections) override;
  int32_t GetIpProjection(TRasConnHandle handle, std::string& ipText) override;
  bool ErrorText(int32_t code, std::string& text) override;
  std::string StateText(unsigned resourceId) override;
};

// One progress notice of a scripted dial: delivered DelayMs after the one before it (or after the dial).
struct TRasNotice {
  TRasConnState State = RASCS_OpenPort;
  int32_t Error = 0;
  unsigned DelayMs = 0;
};

// What one scripted dial does: its notices, and the address its link gets once connected.
struct TDialScript {
  std::vector<TRasNotice> Notices;
  std::string Ip = "192.0.2.1";
};

// An in-memory dial-up service whose answers a test (or a configuration file) sets beforehand, and which
// records what it was asked to do. Notices pass through its own message target and are handed to the
// sink only while their dial lives, so a hang-up also silences notices already on their way.
class TScriptedRemoteAccess final : public TRemoteAccess {
public:
  // The user name and password stored with an entry.
  struct TStoredParams {
    std::string User;
    std::string Password;
  };
  // An active link; ProjectionResult is what the address query of it answers.
  struct TConnection {
    TRasConnHandle Handle = NoRasConnection;
    std::string Entry;
    std::string Ip;
    int32_t ProjectionResult = 0;
  };
  // What one Dial call received.
  struct TDialRecord {
    std::string Entry;
    std::string User;
    std::string Password;
    TRasConnHandle Handle = NoRasConnection;
  };

  TScriptedRemoteAccess();
  ~TScriptedRemoteAccess() override;

  bool Available() const override { return true; }
  int32_t EnumEntries(std::vector<std::string>& names) override;
  int32_t GetEntryDialParams(const std::string& entry, std::string& user, std::string& password) override;
  // Entries outside the phone book give ERROR_CANNOT_FIND_PHONEBOOK_ENTRY and no handle; DialResult other
  // than 0 gives a handle and that code; otherwise the next script runs and its link is added to Connections
  // when its RASCS_Connected notice is delivered.
  int32_t Dial(const std::string& entry, const std::string& user, const std::string& password, TTargetHandle sink,
               unsigned notifyMessage, TRasConnHandle& handle) override;
  // Drops the attempt's pending notices and its link; ERROR_INVALID_HANDLE when neither existed.
  int32_t HangUp(TRasConnHandle handle) override;
  int32_t EnumConnections(std::vector<TRasConnection>& connections) override;
  int32_t GetIpProjection(TRasConnHandle handle, std::string& ipText) override;
  bool ErrorText(int32_t code, std::string& text) override;
  std::string StateText(unsigned resourceId) override;

  // Adds an active link that this backend did not dial; returns its handle.
  TRasConnHandle AddConnection(const std::string& entry, const std::string& ip);
  // Removes a link as if it had dropped by itself (no hang-up is recorded).
  void DropConnection(TRasConnHandle handle);

  // The phone book, in enumeration order; names are matched exactly.
  std::vector<std::string> PhoneBook;
  // Parameters stored with entries; an entry without any has an empty user and password.
  std::map<std::string, TStoredParams> StoredParams;
  // The active links.
  std::vector<TConnection> Connections;
  // Scripts of the accepted dials in call order; once used up, the last one repeats (none: no notices).
  std::vector<TDialScript> DialScripts;
  // Failure codes to answer with (0: behave normally).
  int32_t EnumEntriesResult = 0;
  int32_t DialParamsResult = 0;
  int32_t DialResult = 0;
  int32_t EnumConnectionsResult = 0;
  // Wording of result codes and texts of state-text resource ids.
  std::map<int32_t, std::string> ErrorTexts;
  std::map<unsigned, std::string> StateTexts;

  // Handles given to HangUp, in call order.
  std::vector<TRasConnHandle> HungUp;
  // Every Dial call, in order (credentials included, for the tests that check them).
  std::vector<TDialRecord> Dials;

private:
  struct TPendingDial;
  // Queues the dial's next notice: posted now (delay 0) or on a timer of the relay target.
  void ScheduleNext(TRasConnHandle handle);
  // Hands the dial's next notice to its sink, after scheduling the one behind it.
  void DeliverNext(TRasConnHandle handle);
  // The relay target's handler.
  void OnRelayMessage(TMessage& message);

  TRasConnHandle lastHandle_ = 100;
  // Scripts taken by accepted dials so far.
  size_t scriptsUsed_ = 0;
  // Dials with notices still to come, by handle.
  std::map<TRasConnHandle, std::unique_ptr<TPendingDial>> pending_;
  // Last member: destroyed first, so nothing is dispatched to a half-destroyed backend.
  TMessageTarget relay_;
};

// The program's dial-up backend; the absent one until another is installed.
std::shared_ptr<TRemoteAccess> RemoteAccessService();
// Installs Backend as the program's; null goes back to the absent one.
void SetRemoteAccessService(std::shared_ptr<TRemoteAccess> backend);

// Environment variable naming a dial-up script file for RemoteAccessFromConfiguration.
constexpr const char* DialupScriptVariable = "FERROWYN_DIALUP_SCRIPT";

// A scripted backend read from the text of a dial-up script. One "keyword=value" per line; blank lines
// and lines starting with "#" are skipped:
//   entry=NAME              a phone-book entry (in enumeration order)
//   user=NAME               user name stored with the latest entry (its stored password stays empty)
//   connection=ENTRY,IPV4   an active link (split at the last comma; the address may be empty)
//   dial-ip=IPV4            the address a dialled link gets (default 192.0.2.1)
//   notice=STATE ERROR MS   one notice of the dial script, in decimal (8192 is the connected state)
// Every dial runs the same script. Raises EConvertError naming the line on anything else.
std::unique_ptr<TScriptedRemoteAccess> ParseDialupScript(const std::string& text);
// The scripted backend of the file named by FERROWYN_DIALUP_SCRIPT; null when the variable is unset or
// empty. Raises EInOutError when the file cannot be read, EConvertError on a bad line.
std::unique_ptr<TScriptedRemoteAccess> RemoteAccessFromConfiguration();

// Overwrites a secret's bytes before emptying it, so the text does not linger in freed memory.
void ClearSecret(std::string& secret);

} // namespace ferrowyn
