#pragma once
// The FTP protocol engine. The engine object is the control connection; an owner sets its properties,
// starts operations (log-in, raw commands, ...) and hears back through published events and a listener
// table. Every operation sends a command with the handler that takes its final reply, returns to the
// message loop, and ends with a completion notice on which the operation's events fire. With
// Asynchronous False a public operation returns only after that completion.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "engine/DisconnectMessage.h"
#include "engine/FTPSock.h"
#include "engine/FtpCodes.h"
#include "engine/TextLineEnds.h"
#include "listing/FtpFileInfoList.h"
#include "listing/FtpParse.h"
#include "platform/EventLoop.h"
#include "platform/LocalFile.h"
#include "platform/ScopeExit.h"

namespace ferrowyn {

// The engine's own notices, posted to its target: the disconnect notice and the completion notice.
constexpr unsigned WM_FTP_QUIT = WM_USER + 1102;
constexpr unsigned WM_FTP_READY = WM_USER + 1104;
// Private: a reconnect that waits for the end of the operation the break cut short, or follows a failed attempt.
constexpr unsigned WM_FTP_RECONNECT = WM_USER + 1103;

// Password sent for an anonymous log-in unless the owner sets another.
inline constexpr const char* DefaultPassword = "anonymous@example.com";
// The engine's identification.
inline constexpr const char* EngineVersion = "Quillmere's FTP Engine - 4.1.0.1";

// Texts of error notices that several steps give; each says what happened.
inline constexpr const char* DataNotOpenedText = "The data connection could not be opened";
inline constexpr const char* DataCutText = "The data connection was closed before the transfer ended";
inline constexpr const char* LocalOpenText = "The local file cannot be opened";
inline constexpr const char* LocalWriteText = "The local file cannot be written";
inline constexpr const char* LocalReadText = "The local file cannot be read";
inline constexpr const char* NoLocalNameText = "No local file name";
// A command the server refused, with its reply line.
inline std::string CommandRefusedText(const std::string& reply) { return "The server refused the command: " + reply; }
// A transfer (LIST, RETR, STOR) or raw command the server refused, with its reply line.
inline std::string AccessDeniedText(const std::string& reply) { return "Access denied or file not found: " + reply; }

// The values of OperationState: the running operation. The numbers are fixed; operations this system does
// not run keep their numbers too.
enum TMFtpOperation : uint8_t {
  opIdle = 0,
  opLogin = 1,
  opChangeFolder = 2,
  opCreateFolder = 3,
  opCreateFolderSecond = 4,
  opDeleteFolder = 5,
  opDeleteFolderSecond = 6,
  opDeleteFile = 7,
  opDeleteFileSecond = 8,
  opIndexDownload = 9,
  opDownload = 10,
  opDownloadSecond = 11,
  opUpload = 12,
  opUploadSecond = 13,
  opListing = 14,
  opRename = 15,
  opRenameSecond = 16,
  opChangeFolderSecond = 17,
  opResolveLinks = 18,
  opKeepAliveNoop = 19,
  opFileListBuild = 20,
  opFileTransfer = 21,
  opFileTransferSecond = 22,
  opKeepAliveListing = 23,
};

// Whose log-in step a server refused for good.
enum class TLogInRefusal : uint8_t {
  None,
  Greeting,      // the greeting of where the connection went: the server (Server, Port) or the proxy
  Site,          // the server's USER, PASS or ACCT (Username, Password, Account)
  // The USER of the user@host and host!user forms: the proxy answers it until it has reached the server, so
  // either may have refused (Username, Password, Server, and the proxy values).
  SiteOrProxy,
  ProxyLogIn,    // the proxy's own USER or PASS (ProxyUsername, ProxyPassword)
  ProxyCommand,  // the proxy's command that names the server (HOST, OPEN, SITE)
};

class TMFtp : public TMSocket {
public:
  // A step of a command chain: takes the final line of a reply.
  using TReplyHandler = void (TMFtp::*)(const std::string& line);
  // A step of a transfer's data side.
  using TDataStep = void (TMFtp::*)();

  explicit TMFtp(TComponent* owner = nullptr);
  // Closes the control connection without callbacks and drops everything still queued for the engine.
  ~TMFtp() override;

  // --- Public operations ---
  // Connects and logs in with the current properties; returns once the connection has started.
  void Login();
  // Sends a raw command; with Asynchronous False waits for its reply. Raises "Command failed: " and the
  // reply for a 4xx or 5xx reply, or the refusal when the command cannot be sent.
  void Quote(const std::string& command);
  // Does nothing: after Quote the reply is in TransactionReply.
  void FetchReply() {}
  // Lists the current remote folder into Files and Folders (with FileMask as LIST's argument).
  void List();
  // Changes the remote folder; CurrentDirectory follows the server's answer.
  void ChangeDirectory(const std::string& path);
  // Aborts the running operation (ABOR with the Telnet interrupt for transfers).
  void Abort();
  // Sends QUIT; the server's close of the connection is announced. Returns at once.
  void Quit();
  // Downloads RemoteFile of the current remote folder into LocalFile; an existing local file may be
  // resumed or overwritten as OnFtpNeedInfo (needResumeAnswer) says.
  void RetrieveFile(const std::string& remoteFile, const std::string& localFile);
  // Uploads LocalFile into the current remote folder as RemoteFile; an existing smaller remote file may be
  // resumed as OnFtpNeedInfo (needResumeAnswer) says.
  void StoreFile(const std::string& localFile, const std::string& remoteFile);
  // A break of the control connection is being mended: its reconnect is due or under way, or the new log-in
  // and the way back into the folder run.
  bool Reconnecting() const;
  // Waits while Reconnecting(), until a quit is asked; false when the engine was destroyed meanwhile. Then
  // the engine is logged in again and back in its folder, or the reconnect ended without (not Connected).
  bool WaitWhileReconnecting();
  // The local path for a name that came from a server, inside Folder: "" unless the name is one plain
  // component (not empty, ".", "..", no "/", "\\" or NUL). Open it without following links.
  static std::string LocalPathForRemoteName(const std::string& folder, const std::string& remoteName);

  // Listener table: a row of information listeners and a row per notification kind, 16 slots each.
  // Add returns the slot (1..16) or -1 (no handler, a full row, a kind outside 1..16).
  int AddInfoListener(TMFtpInfoEvent handler);
  int AddNotifyListener(int kind, TNotifyEvent handler);
  void RemoveInfoListener(int slot);
  void RemoveNotifyListener(int kind, int slot);
  // Expires when the engine is destroyed: owners that may outlive it check it before unbinding.
  std::weak_ptr<const bool> Liveness() const { return liveness_; }

  // --- Published properties ---
  bool Asynchronous() const { return asynchronous_; }
  // Ignored while an operation runs.
  void SetAsynchronous(bool value);
  // Keep-alive interval in seconds.
  uint16_t NoopInterval() const { return static_cast<uint16_t>(NoopIntervalMs / 1000); }
  void SetNoopInterval(uint16_t seconds);
  const std::string& TheFile() const { return theFile_; }
  const std::string& Version() const { return version_; }
  // Writes are accepted and discarded.
  void SetVersion(const std::string&) {}
  void SetRetries(int32_t value) { Retries = value; }

  bool KeepOpen = true;                     // the keep-alive may act
  bool NoopStyle = true;                    // keep-alive by NOOP (true) or by a listing
  std::string Username = "anonymous";
  std::string Password = DefaultPassword;
  std::string Account;
  std::string ProxyUsername;
  std::string ProxyPassword;
  int32_t Retries = 5;                      // shown in the reconnect notice
  uint16_t RetryInterval = 5;               // reconnect pause switch
  TMFtpServerType ServerType = TMFtpServerType::ftpstAutoDetect;
  std::string InitialDirectory;             // folder after log-in; empty: PWD
  // The server's reply when it refused the log-in's initial folder ("550 ..."), the log-in going on in the
  // server's start folder; "" when it was entered or none was asked. Read-only for the owner.
  std::string InitialDirectoryRefusal;
  std::string FileMask;                     // LIST argument
  bool Cache = false;                       // listing cache
  int32_t CacheExpire = 7;                  // days
  // Most bytes the rows of one listing may take (Bytes() of both incoming tables): a row that comes once they
  // hold that much ends the listing as failed, "List capacity exceeded". No real folder comes near the default.
  int64_t MaxListingBytes = int64_t{1} << 30;
  TMFtpTransferType TransferMode = BinaryTransfer;
  TMFtpProxyType ProxyType = proxyNone;
  std::string ProxyServer;
  int32_t ProxyPort = 21;
  bool Passive = false;                     // PASV instead of PORT
  std::string LastLineRecv;                 // final reply line of the last raw command
  int32_t LastValue = 0;                    // its three-digit code
  std::string TransactionReply;             // LastLineRecv as Quote left it
  std::string CurrentFile;
  bool StampUpload = false;
  bool DoingCancel = false;

  TMFtpInfoEvent OnFtpInfo;
  TMFtpInfoNeededEvent OnFtpNeedInfo;
  TNotifyEvent OnFtpReady;
  TMFtpErrorEvent OnFtpError;
  TNotifyEvent OnLoggedIn, OnDirectoryChanged, OnDirectoryCreated, OnDirectoryDeleted, OnFileDeleted;
  TMFtpFileFoundEvent OnFileFound;  // declared, never raised
  TNotifyEvent OnIndexFileReceived, OnFileReceived, OnFileStored, OnListingDone, OnFileRenamed, OnFtpQuit,
      OnFileTransferred, OnFtpBusy, OnAborted, OnResolvedLinks;

  // Runs before every connection is made (the dial-up question); none by default. Exceptions from it are
  // dropped by Login.
  std::function<void(TMFtp* sender)> ConfirmDialUp;
  // Asked when the connection broke and the retry budget is used up; none installed answers Cancel.
  TDisconnectDialog DisconnectDialog;

  // --- State the owner and the engine's operations read ---
  bool Busy = false;                        // an operation is running
  bool Connected = false;                   // the control connection is up
  bool LoggedIn = false;
  // The server refused the last log-in for good (a 5xx to one of its commands): trying it again cannot succeed.
  bool LoginRefused() const { return loginRefusal_ != TLogInRefusal::None; }
  // Whose log-in step that refusal answered.
  TLogInRefusal LoginRefusal() const { return loginRefusal_; }
  // Where the last log-in's control connection went: to the proxy (ProxyServer, ProxyPort) when a proxy form
  // with a proxy host is set, else to the server (Server, Port).
  bool ViaProxy() const { return viaProxy_; }
  const std::string& ConnectionHost() const { return targetHost_; }
  uint16_t ConnectionPort() const { return targetPort_; }
  // What broke the control connection last and so started a reconnect: the failure the engine closed it for,
  // or the socket error it closed with (errNone when the far end simply closed it). Kept after the reconnect
  // ends, so that a cancelled one can still be told by its first cause.
  FtpError BreakCode() const { return breakCode_; }
  const std::string& BreakText() const { return breakText_; }
  // Whether the far end ended that connection while the proxy itself was answering (its greeting, its own
  // log-in, its command that names the server): the proxy closed it before it had reached the server.
  bool BreakAtProxy() const { return breakAtProxy_; }
  bool OperationOk = false;                 // the running operation has reported no error
  FtpError ErrorCode = errNone;
  std::string ErrorText;                    // text of the error about to be reported
  std::string LastErrorText;                // text of the operation's last reported error, until the next begins
  std::string CurrentDirectory;             // remote folder, "/"-separated
  bool ResumeSupported = false;
  bool SizeSupported = false;
  bool NoopSupported = false;
  TMFtpOperation OperationState = opIdle;   // the running operation
  int32_t NoopIntervalMs = 0;
  TMFtpFileInfoList Folders, Files, IncomingFolders, IncomingFiles;
  std::unique_ptr<TMSocket> ListenSocket;   // listens for active-mode data connections
  std::unique_ptr<TMSocket> DataSocket;     // the data connection (destroyed before ListenSocket)

  // The running transfer.
  int64_t BytesTransferred = 0;             // bytes moved by the running transfer
  bool DataDone = false;                    // its data connection has closed
  bool ReplyDone = false;                   // its final 2xx reply has been handled
  bool AbortSent = false;                   // the abort sequence went out for the running operation
  bool AbortPending = false;                // OnAborted is due at the next completion
  std::string PartialDataLine;              // listing text after the last line end
  std::string RemoteFile;                   // remote name of the running transfer
  TLocalFile LocalFile;                     // the local file of the running transfer
  bool LocalFileOpen = false;
  int64_t DownloadRemoteSize = 0;           // size from the SIZE reply
  int64_t LocalFileSize = 0;                // size of the local file when the upload read its first block
  int64_t UploadRemoteSize = 0;             // size of the remote file; where a resumed upload starts
  std::string OpenPath;                     // remote path of an open-path request (folder, or folder and file)

  // Owned by the reconnect: kept here so that the completion steps can read them.
  bool Quitting = false;
  bool ReconnectUnderWay = false;
  bool RestoreAfterReconnect = false;       // a reconnect's log-in and folder change run: their notices reach nobody
  bool StopReconnect = false;
  int32_t ReconnectBudget = 0;
  std::string SavedFolder;                  // where a reconnect goes back to; "" for the server's start folder
  std::string SavedServer;                  // the real server while the connection goes to a proxy
  int32_t SavedPort = 0;
  int32_t OpenPathPhase = 0;

protected:
  // --- Operation life ---
  // Starts an operation: false (with info 1 or 5) when not connected, busy or logging in.
  bool BeginOperation();
  // Ends the running operation: posts its completion notice, once per operation.
  void OperationDone();
  // Fatal error: closes the connections (the disconnect handling runs inside), then reports Code.
  void Fail(FtpError code);
  // Fails with Text.
  void Fail(FtpError code, const std::string& text) {
    ErrorText = text;
    Fail(code);
  }
  // Waits while an operation runs and Asynchronous is False; false when the engine was destroyed meanwhile.
  bool WaitWhileBusy();
  // The completion handler for the engine's own notices.
  void HandleNotifyMessage(TMessage& message);

  // Every call into owner code (events, listeners, questions, hooks) goes through here: an exception it
  // throws goes to the program's exception handler and fails the running operation instead of unwinding
  // through the engine. False when the owner destroyed the engine meanwhile: the caller returns at once.
  template <typename Call>
  [[nodiscard]] bool CallOwner(Call&& call) {
    const auto alive = alive_;
    try {
      call();
    } catch (const std::exception& e) {
      OwnerFailed(*alive, e.what());
    } catch (...) {
      OwnerFailed(*alive, "Unknown exception");
    }
    return *alive;
  }
  // Raises an event (when assigned) through CallOwner.
  template <typename Event, typename... Args>
  [[nodiscard]] bool Raise(const Event& event, Args&&... args) {
    return !event || CallOwner([&] { event(this, std::forward<Args>(args)...); });
  }
  // Raises a published event, then the listeners of its kind; false once the engine is gone.
  [[nodiscard]] bool Announce(const TNotifyEvent& event, int kind) { return Raise(event) && NotifyListeners(kind); }

  // --- Reporting (information, errors, listeners) ---
  // Each reports to owner code and answers whether the engine still lives: a caller returns at once when not.
  [[nodiscard]] bool DoFtpInfo(FtpInfo code, const std::string& text = {});
  [[nodiscard]] bool DoFtpError(FtpError code);
  // Reports Code with Text.
  [[nodiscard]] bool DoFtpError(FtpError code, const std::string& text) {
    ErrorText = text;
    return DoFtpError(code);
  }
  [[nodiscard]] bool NotifyListeners(int kind);

  // --- Command and reply channel ---
  // Sends Command and installs Handler for its reply; false when it could not be sent (the failure has
  // been reported and the chain ends). Messages are dispatched while it sends unless Dispatch is false.
  bool SendLine(const std::string& command, TReplyHandler handler, bool dispatch = true);
  // A raw command as an operation of its own; false when refused.
  bool SendCommand(const std::string& command, TReplyHandler handler);
  // TYPE only when the letter changes; the continuation gets the TYPE reply or "299".
  void SetTransferType(const std::string& letter, TReplyHandler continuation);
  void CommandReply(const std::string& line);
  // Takes a command's final reply: LastLineRecv and LastValue; a reply that is not 2xx is errAccessDenied with
  // Refusal; then the operation ends.
  void EndCommand(const std::string& line, const std::string& refusal);
  void ControlRead();
  std::string ReadControlText();
  void ProcessReplyLine(const std::string& line);
  // Turns the control socket's error into an FtpError and fails the connection; true when it did.
  bool CheckSocketError();
  // The FtpError and text of a socket error number.
  static std::pair<FtpError, std::string> SocketErrorCause(int error);

  // --- Connection and log-in ---
  void OpenConnection();
  void LookupDone() override;
  void ControlConnected();
  void GreetingReply(const std::string& line);
  void HostReply(const std::string& line);
  void OpenReply(const std::string& line);
  void ProxyUserReply(const std::string& line);
  void ProxyPassReply(const std::string& line);
  void SiteReply(const std::string& line);
  void UserReply(const std::string& line);
  void PassReply(const std::string& line);
  void AcctReply(const std::string& line);
  void SystReply(const std::string& line);
  // Takes the reply to the log-in's TYPE I, which goes before the restart probe; a refusal does not end the log-in.
  void LoginTypeReply(const std::string& line);
  void RestProbeReply(const std::string& line);
  void LoginRestReply(const std::string& line);
  void InitialCwdReply(const std::string& line);
  void InitialPwdReply(const std::string& line);
  void DetectServerQuirks(const std::string& text);

  // --- Data connections and abort ---
  // Opens the data connection of a transfer (PASV or PORT), then Start sends the transfer command.
  // Install puts the transfer's data handlers in place first and Connected runs when the data connection
  // is up: a server may connect, and a connection may become writable, before the command goes out.
  void OpenDataConnection(TReplyHandler start, TDataStep connected, TDataStep install);
  void InstallListHandlers();
  // Runs the running transfer's connected step.
  void RunDataConnected();
  // The connected step of listings and downloads.
  void ReceivingDataConnected() { DataConnected(); }
  void PasvReply(const std::string& line);
  // Listens for the server's data connection; "" when listening failed.
  std::string MakePortArgument();
  // Connects the data socket to the port a 227 reply names; false when the reply is malformed.
  bool ConnectPassiveData(const std::string& line);
  // The data connection is up; false when it is not to be used (failed, refused peer, aborted).
  bool DataConnected();
  void ListDataClosed();
  // Sends a transfer command (LIST, RETR, STOR): from here on an abort has to go to the server as ABOR.
  bool SendTransferCommand(const std::string& command, TReplyHandler handler);
  // Aborts the running transfer. Before its transfer command went out it only stops the operation, which
  // then ends at the reply awaited; after it the Telnet interrupt, ABOR and NOOP go out, and every reply up to
  // NOOP's belongs to the abort, so that a server that answers ABOR with one reply or with two stays in step.
  void SendAbort();
  // The Telnet interrupt, ABOR and NOOP, then the end of the engine's own data side.
  void SendAbortSequence();
  // A reply that came while the abort's replies are awaited.
  void TakeAbortReply(const std::string& line);

  // --- Listing ---
  void ListOpenData(const std::string& line);
  void ListStart(const std::string& line);
  void ListReply(const std::string& line);
  void ListDataRead();
  void AppendListingLog(const std::string& line);
  void SaveListingCache();

  // --- Download ---
  void RetrieveResumeCheck(const std::string& line);
  void RetrieveSizeReply(const std::string& line);
  void RetrieveOpenData(const std::string& line);
  void RetrieveStart(const std::string& line);
  void RetrieveRestart(const std::string& line);
  void RetrieveRestReply(const std::string& line);
  void RetrieveReply(const std::string& line);
  // SIZE's reply before a download's RETR: the size the file must reach.
  void RetrieveLengthReply(const std::string& line);
  // A binary download that is not resumed and ends short of the size the server gave fails (reported); false
  // when the engine was destroyed meanwhile.
  [[nodiscard]] bool CheckDownloadLength();
  void RetrieveDataRead();
  void FileDataClosed();

  // --- Upload ---
  void StoreResumeCheck(const std::string& line);
  void StoreSizeReply(const std::string& line);
  void StoreOpenData(const std::string& line);
  void StoreStart(const std::string& line);
  void StoreRestart(const std::string& line);
  void StoreRestReply(const std::string& line);
  void StoreReply(const std::string& line);
  // STOR's final reply once its preliminary one came: it ends the upload by itself.
  void StoredReply(const std::string& line);
  void StoreDataConnected();
  void StoreDataWrite();

  // --- Open-path request (a log-in that ends in a folder, or downloads a file) ---
  void OpenPathStart();
  void OpenPathCwdReply(const std::string& line);
  void OpenPathFileCwdReply(const std::string& line);

  // --- Folder change ---
  void CwdReply(const std::string& line);
  void PwdReply(const std::string& line);
  // Takes the folder a PWD reply names (as a remote path from servers that answer with drive paths); a
  // refusal is reported as errCommandFailed.
  [[nodiscard]] bool TakeFolderFromPwd(const std::string& line);
  // The path between a reply's first pair of double quotation marks ("" inside stands for one),
  // with "\" turned into "/"; "" without a closing mark.
  static std::string QuotedPath(const std::string& line);

  // --- Disconnection ---
  void ControlDisconnected();
  void ControlTimeout();
  void NotifyDisconnected();
  // Whether a close of the control connection may lead to a reconnect (a quit normally forbids it).
  bool ReconnectMayStart() const;
  // Ends the operation a break cut short; the reconnect follows its completion.
  void EndBrokenOperation();
  // Runs a reconnect; a reconnect that does not get as far as a new connection attempt is announced.
  void RunReconnect();
  // One reconnect attempt; false when it ended before a new connection attempt (Cancel, dial, stop).
  bool Reconnect();
  void PostReconnect();
  // Forgets an abort whose replies can no longer come.
  void ForgetAbort();
  void KeepAliveTimer();
  void QuitReply(const std::string& line);
  void NoopReply(const std::string& line);
  void KeepAliveOpenData(const std::string& line);
  void KeepAliveListStart(const std::string& line);
  // The engine is busy with a keep-alive only (the NOOP or the keep-alive listing).
  bool KeepAliveRunning() const;

  TReplyHandler ReplyHandler = nullptr;     // takes the next final reply line
  TReplyHandler Continuation = nullptr;     // the step after PASV
  bool MultiLineOpen = false;
  std::string MultiLineCode;
  std::string PendingReplyText;             // received text after the last CR LF
  bool ReadingReplies = false;
  std::string CurrentTypeLetter;            // the TYPE last sent, "" until one is sent

private:
  // Sets Flag (work under way) until the returned guard ends, on every way out, exceptions included; the
  // flag of an engine that is gone by then is left alone.
  [[nodiscard]] auto MarkWhile(bool& flag) {
    flag = true;
    return TScopeExit([&flag, alive = alive_] {
      if (*alive) flag = false;
    });
  }
  // Asks OnFtpNeedInfo for a value, straight into Value; false when the engine was destroyed meanwhile.
  [[nodiscard]] bool AskFor(TMFtpInfoNeeded need, std::string& value);
  // Owner code threw: the message is shown, and the running operation (if any) has failed.
  void OwnerFailed(bool alive, const std::string& message);
  // A log-in step the server refused with Reply: the connection ends with Code, "Log-in failed: " and the reply.
  void FailLogIn(FtpError code, const std::string& reply);
  // The next step after a successful USER, PASS or ACCT.
  void AfterLogin();
  // A log-in step of Whose the server refused with Line fails the log-in with Code; a refusal that will come
  // again (Final, or a 5xx) ends it without a reconnect.
  void RefuseLogIn(TLogInRefusal whose, FtpError code, const std::string& line, bool final = false);
  // Sends the first command of the proxy form once the greeting has come.
  void SendFirstLoginCommand();
  // Sends SITE with the server once the proxy has accepted its own log-in.
  void SendSite();
  // The server as the proxy forms' commands name it (OPEN, SITE, USER user@host, USER host!user): "host" on
  // port 21, else "host:port". HOST names the host alone (RFC 7151).
  std::string ServerForProxy() const;
  // A reply of the proxy's own is awaited: its greeting, its own log-in, its command that names the server.
  bool ProxyAnswering() const;
  // A command that must not go on the wire: the log-in fails, any other operation ends with the error.
  void RefuseCommand();
  // Gives the running operation a new identity; completion notices of older ones are ignored.
  void NewOperation();
  // The keep-alive timer runs only while logged in and idle.
  void EnableKeepAlive(bool enabled);
  // Closes both data sockets; an open data socket runs its transfer's close step, events and all, inside.
  // False when the engine was destroyed meanwhile.
  [[nodiscard]] bool CloseDataSockets();
  // A data socket (the connection or the active-mode listener) holds a socket.
  bool DataSocketsOpen() const;
  // Closes both data sockets without callbacks and forgets their handlers: every transfer starts afresh.
  void ResetDataSockets();
  // Reads one block of listing data and handles its lines; false when reading has to stop.
  bool ReadListData();
  // One listing line: reported, logged, parsed into the incoming tables.
  void HandleListingLine(const std::string& line);
  // The incoming tables are full: the listing ends as failed with the rows it has.
  void EndFullListing();
  // Ends the running transfer with Code and Text, its data connection dropped; when the server still owes the
  // final reply of its command, the abort takes the server's replies before the operation ends.
  void EndTransferEarly(FtpError code, const std::string& text);
  // The data connection was silent for TimeOut (or its connect did not finish). While the final reply of the
  // transfer command is still awaited too, that reply is late: the control connection is closed as for any
  // reply that does not come. Otherwise only the transfer fails.
  void DataTimeout();
  // Counts TimeOut of silence while a reply is awaited or a data connection is open; checked once a second.
  void InactivityTick();
  // A command's final reply, or the abort's replies, are still to come.
  bool ReplyAwaited() const { return ReplyHandler != nullptr || abortRepliesAwaited_; }
  // Every byte received or sent on the control or a data connection starts the count again.
  void NoteActivity() { lastActivity_ = GetTickCount(); }
  // An awaited reply that never came: the control connection can no longer be trusted and is closed.
  void ReplyTimeout();
  // Sends raw bytes on the control connection within TimeOut, dispatching messages between tries when
  // Dispatch; false when the connection failed, changed or timed out (reported) or the engine is gone.
  bool SendControlBytes(std::string_view bytes, bool urgent, bool dispatch);
  // The control socket is gone when a command was to go: announced as lost unless a reconnect is mending it.
  void ConnectionGoneWhileSending();
  // TimeOut in milliseconds; 20 seconds when TimeOut is not positive.
  uint64_t TimeOutMs() const { return static_cast<uint64_t>(TimeOut > 0 ? TimeOut : 20) * 1000; }
  // A step whose command was refused (not 2xx) ends the operation with errCommandFailed; true then.
  bool EndIfRefused(const std::string& line);
  // A REST the server refused: the data connection closes and the transfer ends with errResume and Text.
  void EndRefusedResume(const std::string& text);
  // The final reply of LIST, RETR or STOR: 2xx is half of the transfer's end (the data close is the other);
  // anything else closes the data connection and ends the operation with errAccessDenied.
  void TransferReply(const std::string& line);
  // Why a transfer failed when the server ended it with Reply: a refusal of its command, or, once it had
  // begun (its preliminary reply came), an end the server put to it.
  std::string TransferFailureText(const std::string& reply) const;
  // The common start of a file transfer: state, names and counters; false (with the error reported and
  // the operation ended) when a name is missing or the remote one holds a line break.
  bool BeginTransfer(TMFtpOperation state, const std::string& remoteFile, const std::string& localFile);
  // The transfer buffer (TransferBlock bytes), made at its first use.
  char* TransferBuffer();
  // Everything of StoreFile between its BeginOperation and its wait.
  void StartUpload(const std::string& localFile, const std::string& remoteFile);
  void InstallUploadHandlers();
  // Sends STOR; the data goes out only after the server's go-ahead.
  void SendStor();
  // Gives the upload's writer the write notice it was held back from, when one came.
  void WakeUploadWriter();
  // After the abort sequence the engine's side of the transfer ends whatever the server does with ABOR: a
  // download or listing stops reading and drops its data connection; an upload stops sending, and its data
  // connection is reset once the server answers or AbortResetGraceMs has passed (ResetUploadData).
  void EndDataSideOnAbort();
  // The running operation is an upload.
  bool Uploading() const { return OperationState == opUpload || OperationState == opUploadSecond; }
  // Resets an aborted upload's data connection (and drops its listener), once. A server must record the upload
  // as failed: pyftpdlib takes any close for the end of the file unless ABOR reached it while the connection
  // was open, and vsftpd, which reads no ABOR during a transfer, takes a normal close for the end of it.
  void ResetUploadData();
  // How the sending of an upload's blocks stopped.
  enum class TUploadSending {
    Blocked,    // the socket is full: the rest goes at the next write notice
    Through,    // the whole file went out
    ServerCut,  // the server ended the data connection (reported)
    Failed,     // the local file failed (reported) or the operation did: the server must not keep the upload
    Stopped,    // an abort, another operation, or the engine gone: nothing more to do here
  };
  // Sends blocks of the local file until the socket would block or the sending has to stop.
  TUploadSending SendFileBlocks();
  // Reads the local file's next block into the transfer buffer as it goes on the wire (in ASCII type every LF
  // as CR LF); nothing read at the file's end. False when the file could not be read (reported).
  bool ReadUploadBlock();
  // Text (LocalOpenText, LocalReadText) with the reason the local file gave for its failure.
  std::string LocalFailureText(const char* text) const;
  // Ends the data side of an upload.
  void EndUploadData();
  // Whether a resumed transfer may end now: a download whose local file is not as long as SIZE said fails; an
  // upload asks SIZE again first, and its reply ends it. False also when the engine is gone.
  bool ResumedTransferChecked();
  void ResumedSizeReply(const std::string& line);
  // A resumed transfer whose two sides differ in size; false when the engine was destroyed meanwhile.
  [[nodiscard]] bool ReportResumedSizeMismatch();
  // Everything of RetrieveFile between its BeginOperation and its wait.
  void StartDownload(const std::string& remoteFile, const std::string& localFile);
  // Installs the data socket's handlers of a download.
  void InstallDownloadHandlers();
  // Writes Count downloaded local bytes (counted as transferred) unless writing failed before; false when this
  // write failed (the local file is closed then; the caller reports it).
  [[nodiscard]] bool WriteDownloaded(const char* data, int64_t count);
  // Ends a transfer that moves nothing (skipped, nothing to do): the local file closed, no error.
  void SkipTransfer();
  // Continues a download from the start of the local file (emptied once the server has accepted RETR).
  void DownloadFromStart();
  // Continues a download from the end of the local file.
  void DownloadFromEnd();
  // Empties the local file once the server has accepted RETR, when the download starts from 0.
  [[nodiscard]] bool ApplyPendingTruncate();
  // A transfer's end: local file closed; a file this download created and never wrote is removed on failure.
  void EndLocalFile();
  // Sends CWD for the folder change that has begun.
  void SendCwd(const std::string& path);
  // A reconnect's second half: back to SavedFolder, muted as its log-in was.
  void RestoreFolder();
  // Notices and errors of a reconnect's own log-in and folder change reach nobody.
  bool Muted() const;
  // Marks the log-in of an open-path request as done, as a log-in completion does.
  [[nodiscard]] bool MarkOpenPathLoggedIn();
  // NOOP's reply came: the abort's wait for its replies ends, and so does the aborted operation.
  void FinishAbortReplies();
  void WriteListingLog();
  // Closes the listing log at the end of its listing, however it ended.
  void EndListingLog();
  // Where the listing log goes; "" (the failure shown) when the program's folder cannot be had.
  std::string ListingLogPath();

  bool asynchronous_ = true;
  std::string theFile_;
  std::string version_ = EngineVersion;
  TTimer NoopTimer;
  std::array<TMFtpInfoEvent, 16> infoListeners_;
  std::array<std::array<TNotifyEvent, 16>, 16> notifyListeners_;
  uint64_t operation_ = 0;                   // identity of the running operation
  uint64_t completed_ = 0;                   // the last identity whose completion was posted
  uint64_t connection_ = 0;                  // changes with every connection attempt
  uint64_t restoreOperation_ = 0;            // the operation a reconnect's restore runs as (log-in, then CWD)
  bool loginUnderWay_ = false;               // from OpenConnection to the log-in's end
  bool reconnectAttempt_ = false;            // the connection attempt under way is a reconnect's
  int32_t reconnectCount_ = 0;               // the attempts the disconnect dialog allowed last
  TLogInRefusal loginRefusal_ = TLogInRefusal::None;  // a refusal for good ends the log-in without a reconnect
  bool reconnectPending_ = false;            // a WM_FTP_RECONNECT is posted and not yet handled
  uint64_t reconnectTicket_ = 0;             // identifies the latest WM_FTP_RECONNECT
  bool reconnectAfterCompletion_ = false;    // the reconnect follows the completion of the operation a break ended
  bool reconnectAfterWait_ = false;          // ... and then the end of the caller's wait for it
  int waitDepth_ = 0;                        // WaitWhileBusy calls under way
  uint64_t disconnects_ = 0;                 // counts the disconnect announcements
  FtpError breakCode_ = errNone;
  std::string breakText_;
  bool breakAtProxy_ = false;
  bool closingOnFailure_ = false;            // Fail is closing the control connection: the break is its failure
  bool viaProxy_ = false;                    // the connection attempt goes to the proxy
  std::string targetHost_;                   // where it goes, as the owner named it (the proxy or the server)
  std::string targetAddressText_;            // the proxy's dotted address, when it is given as one
  std::string targetHostName_;               // the proxy's host name, when it must be looked up
  uint16_t targetPort_ = 21;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Behind Liveness: copied by nobody, so that it expires with the engine even while engine frames that
  // hold alive_ are still under way (an owner that frees the engine from an event).
  std::shared_ptr<const bool> liveness_ = std::make_shared<const bool>(true);

  bool abortRepliesAwaited_ = false;         // ABOR and NOOP went out: the replies up to NOOP's are the abort's
  uint64_t abortOperation_ = 0;              // the operation the abort was sent for
  bool completionHeld_ = false;              // OperationDone came while the abort's replies were awaited
  TTimer abortResetTimer_;                   // resets an aborted upload's data connection if no reply came first
  // How long an aborted upload's data connection stays open for a server to read ABOR while it is (pyftpdlib
  // fails the upload then); one that does not answer meanwhile (vsftpd) learns of the abort by the reset.
  static constexpr unsigned AbortResetGraceMs = 250;
  bool sendingAbort_ = false;
  TTimer inactivityTimer_;                   // one tick a second while the control connection is up
  uint64_t lastActivity_ = 0;                // when a byte last moved on the control or a data connection
  // One block of a transfer: a download takes it from the socket in one read, writes it, then reports it;
  // an upload reads at most UploadBlock of the local file into it (what its data socket holds unsent).
  // Large, so that a fast download costs few system calls per byte; shared, as a download and an upload
  // never run at once; made at the first use.
  static constexpr int TransferBlock = 256 * 1024;
  static constexpr int UploadBlock = BulkUnsentBytes;
  // In ASCII type a block is read behind the room for its expansion to twice its size.
  static_assert(TransferBlock >= 3 * UploadBlock);
  // Page-aligned: the kernel copies a file's pages into a buffer that starts off a cache line several times
  // slower (malloc gives a block this large 16 bytes into a page), and an upload's reads cost most of its CPU.
  static constexpr std::align_val_t TransferAlignment{4096};
  struct TTransferBufferDelete {
    void operator()(char* buffer) const { ::operator delete[](buffer, TransferAlignment); }
  };
  std::unique_ptr<char[], TTransferBufferDelete> transferBuffer_;
  static constexpr int ReceiveBlock = 32'768;  // bytes taken from a socket per read
  static constexpr size_t MaxLine = 64 * 1024;  // longest reply or listing line kept while its end is awaited
  static constexpr size_t MaxReplyLines = 10'000;      // the most lines of one multi-line reply
  static constexpr size_t MaxReplyBytes = 1024 * 1024;  // the most text of one, line ends included
  size_t multiLineLines_ = 0;                // lines of the open multi-line reply so far
  size_t multiLineBytes_ = 0;                // and their text
  bool preliminaryTaken_ = false;            // the last reply was preliminary: a further one restarts no time-out
  // This connection's server names a file's size in RETR's preliminary reply ("150 Opening BINARY mode data
  // connection for a.bin (1234 bytes)."): a download asks no SIZE first.
  bool preliminaryNamesSize_ = false;

  // What one operation keeps while it runs. BeginOperation starts every operation from a fresh one, so
  // nothing of an earlier operation can reach it.
  struct TOperationData {
    TDataStep dataConnected = nullptr;        // the transfer's connected step
    // Listing.
    bool listSent = false;                    // LIST went out: the incoming tables are fresh
    TListingParseState listParse;              // the listing reading, line to line
    bool readingListData = false;             // a listing read is handing out lines
    bool listDataWaiting = false;             // a read notice came meanwhile
    bool listLineTooLong = false;             // the listing line being received is dropped up to its end
    bool listFull = false;                    // the incoming tables reached MaxListingBytes: the listing has ended
    std::string listingLogPath;
    TLocalFile listingLog;                    // open from the listing's first lines to its end
    std::string listingLogBuffer;             // lines not yet written to the log
    int64_t listingLogBytes = 0;
    bool listingLogFailed = false;
    // Download.
    bool createdLocalFile = false;            // the download created its local file
    bool truncatePending = false;             // the local file is to be emptied when RETR is accepted
    int64_t resumedFrom = 0;                  // the local file's size when its download was resumed
    TLineEndReader lineEnds;                  // ASCII type: CR LF back to LF across reads
    // A resumed binary transfer whose remote size is known: both sides must end at the same size.
    bool checkResumedSize = false;
    bool transferBegan = false;               // the transfer command's preliminary reply came
    // The size the downloaded file must reach, as the server gave it (RETR's 1xx, else SIZE); -1 unknown.
    int64_t announcedSize = -1;
    bool sizeAsked = false;                   // SIZE went for this download
    // Both directions.
    bool textType = false;                    // ASCII type: line ends go as CR LF on the wire
    bool transferCommandSent = false;         // LIST, RETR or STOR went out
    // Upload.
    int64_t uploadPosition = 0;               // where the next read of the local file starts
    int32_t wireBegin = 0, wireEnd = 0;       // the read block's bytes in the transfer buffer not sent yet
    bool uploadEnded = false;                 // the file was read to its end and all of it sent
    bool writingData = false;                 // a write is sending blocks
    bool uploadGoAhead = false;               // the server is ready for the data (STOR's 1xx came): it may flow
    bool uploadWritable = false;              // a write notice came before the go-ahead
    bool uploadDataReset = false;             // the aborted upload's data connection was reset
  };
  TOperationData op_;
};

} // namespace ferrowyn
