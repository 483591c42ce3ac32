// Connection and log-in: the dial-up hook, the connection (directly or through a proxy), the greeting,
// the log-in forms, USER/PASS/ACCT, SYST, the binary type, the restart probe and the initial folder.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "engine/Ftp.h"
#include "listing/FtpPaths.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

using enum TMFtpServerType;

struct SystWord {
  std::string_view word;
  TMFtpServerType type;
};

// Tested in this order, first match wins: "UNIX Type: L8 Version: BSD-44" is a Unix server.
constexpr std::array<SystWord, 20> SystWords = {{
    {"UNIX", ftpstUNIX},   {"HP3000", ftpstHP3000}, {"MPE", ftpstHP3000},      {"AS400", ftpstAS400},
    {"AS/400", ftpstAS400}, {"OS/400", ftpstAS400},  {"OS-400", ftpstAS400},    {"OS400", ftpstAS400},
    {"OS2", ftpstOS2},     {"OS/2", ftpstOS2},       {"BSD", ftpstBSD},         {"SUNOS", ftpstSunOS},
    {"CLIX", ftpstClix},   {"ULTRIX", ftpstULTRIX},  {"MVS", ftpstMVS},         {"QVT", ftpstQVT},
    {"NCSA", ftpstNCSA},   {"WFTPD", ftpstWFTPD},    {"WINDOWS_NT", ftpstMSFTP}, {"CHAMELEON", ftpstChameleon},
}};

TMFtpServerType SystType(const std::string& text) {
  for (const auto& [word, type] : SystWords)
    if (text.find(word) != std::string::npos) return type;
  // "VMS" before "VM": a VMS system would otherwise read as VM.
  if (text.find("VMS") != std::string::npos)
    return text.find("MULTINET") != std::string::npos ? ftpstVmsMultinet : ftpstVmsUcx;
  if (text.find("VM") != std::string::npos) return text.find("VPS") != std::string::npos ? ftpstVMVPS : ftpstVM;
  return ftpstDefault;
}

} // namespace

bool TMFtp::AskFor(TMFtpInfoNeeded need, std::string& value) { return !value.empty() || Raise(OnFtpNeedInfo, need, value); }

void TMFtp::Login() {
  Quitting = false;
  RestoreAfterReconnect = false;
  ReconnectBudget = 0;
  reconnectAttempt_ = false;
  reconnectPending_ = false;  // a reconnect still posted is overtaken by this log-in
  reconnectAfterCompletion_ = reconnectAfterWait_ = false;
  SetAsynchronous(true);
  Busy = false;
  LoggedIn = false;
  // Values that end up in command lines must not carry a second command.
  for (const std::string* value : std::initializer_list<const std::string*>{&Username, &Password, &Account, &ProxyUsername, &ProxyPassword, &ProxyServer,
                                   &InitialDirectory, &Server()}) {
    if (HasLineBreak(*value)) {
      ErrorText = "Invalid character in log-in values";
      NewOperation();
      if (!DoFtpError(errLogin)) return;
      OperationDone();
      return;
    }
  }
  const auto alive = alive_;
  if (ConfirmDialUp) {
    try {
      ConfirmDialUp(this);
    } catch (...) {
      // A declined or failed dial is neither shown nor reported: the log-in goes on.
    }
    if (!*alive) return;
  }
  OpenConnection();
}

void TMFtp::OpenConnection() {
  ReconnectUnderWay = false;
  if (Busy) {
    static_cast<void>(DoFtpInfo(infoBusy));
    return;
  }
  NewOperation();
  // A reconnect's log-in is the first half of its restore, which the owner does not hear.
  if (reconnectAttempt_) restoreOperation_ = operation_;
  loginUnderWay_ = true;
  if (Trim(ProxyServer).empty()) ProxyType = proxyNone;
  if (ProxyType == proxyGateway) {
    // The gateway form has no log-in of its own: refused before any socket is touched.
    if (!DoFtpError(errLogin, "Log-in failed: the gateway proxy form is not supported")) return;
    OperationDone();
    return;
  }

  // A fresh start: the old attempt (look-up, countdown, socket) goes without a trace.
  ++connection_;
  Abandon();
  Connected = false;
  SocketError = 0;
  CurrentDirectory.clear();
  InitialDirectoryRefusal.clear();
  MultiLineCode.clear();
  MultiLineOpen = false;
  preliminaryTaken_ = false;
  // A reconnect keeps the outcome of the operation the break cut short for a caller that reads it late.
  if (!reconnectAttempt_) {
    ErrorCode = errNone;
    LastErrorText.clear();
    OperationOk = true;
  }
  SizeSupported = true;
  preliminaryNamesSize_ = false;
  NoopSupported = true;
  CurrentTypeLetter.clear();
  loginRefusal_ = TLogInRefusal::None;
  // The first log-in's connection uses the budget up, so that a break after it asks the dialog; a reconnect
  // counts its attempts itself.
  if (!reconnectAttempt_) --ReconnectBudget;
  CreateSocket();
  // No descriptor left: the log-in fails here and says so ("Out of sockets").
  if (SocketHandle == INVALID_SOCKET && CheckSocketError()) return;

  if (Trim(Server()).empty()) {
    std::string answer;
    if (!AskFor(needServer, answer)) return;
    answer = Trim(answer);
    if (answer.empty() || HasLineBreak(answer)) {
      if (!DoFtpError(errNoServer, "No server name")) return;
      OperationDone();
      return;
    }
    SetServer(answer);
  }
  if (Port == 0) Port = 21;

  // The owner's Server and Port keep naming the real server; a proxy is only where the connection goes.
  viaProxy_ = ProxyType != proxyNone;
  if (viaProxy_) {
    SavedServer = Server();
    SavedPort = Port;
    const std::string proxy = Trim(ProxyServer);
    const bool dotted = IsDottedAddress(proxy);
    targetAddressText_ = dotted ? proxy : std::string();
    targetHostName_ = dotted ? std::string() : proxy;
    targetPort_ = ProxyPort >= 1 && ProxyPort <= 65535 ? static_cast<uint16_t>(ProxyPort) : 21;
    targetHost_ = proxy;
  } else {
    targetAddressText_ = AddressText;
    targetHostName_ = HostName;
    targetPort_ = Port;
    targetHost_ = Server();
  }

  if (!targetAddressText_.empty()) {
    SetSockAddress(targetAddressText_);
    SetSockPort(targetPort_);
    Connect();
    CheckSocketError();
  } else {
    if (!DoFtpInfo(infoResolving, targetHostName_)) return;
    LookupHost(targetHostName_);
    CheckSocketError();
  }
}

void TMFtp::LookupDone() {
  if (CheckSocketError()) return;
  UseResolvedAddress();
  SetSockPort(targetPort_);
  targetAddressText_ = GetAddressText();
  // Without a proxy the address is kept, so that a reconnect to the same server needs no look-up.
  if (!viaProxy_) AddressText = targetAddressText_;
  if (!DoFtpInfo(infoAddressResolved, targetAddressText_)) return;
  Connect();
  CheckSocketError();
}

void TMFtp::ControlConnected() {
  if (CheckSocketError()) return;
  if (!DoFtpInfo(infoConnected, targetAddressText_)) return;
  Connected = true;
  ReadingReplies = false;
  PendingReplyText.clear();
  ReplyHandler = &TMFtp::GreetingReply;
  // A server that accepts and never greets is timed out like any reply that does not come.
  NoteActivity();
  inactivityTimer_.SetEnabled(true);
}

void TMFtp::GreetingReply(const std::string& line) {
  if (OpenPathPhase != 0)
    OpenPathPhase = 2;
  else
    OperationState = opLogin;
  if (!line.starts_with('2')) {
    // "554 Go away." comes again on a new connection; "421 Too many users" may pass later.
    RefuseLogIn(TLogInRefusal::Greeting, errGreeting, line);
    return;
  }
  if (!AskFor(needUsername, Username)) return;
  if (!viaProxy_) DetectServerQuirks(line);
  SendFirstLoginCommand();
}

void TMFtp::SendFirstLoginCommand() {
  switch (ProxyType) {
    case proxyNone: SendLine("USER " + Username, &TMFtp::UserReply); break;
    case proxyHost: SendLine("HOST " + Server(), &TMFtp::HostReply); break;
    case proxyHostUser: SendLine("USER " + ServerForProxy() + "!" + Username, &TMFtp::UserReply); break;
    case proxyOpen: SendLine("OPEN " + ServerForProxy(), &TMFtp::OpenReply); break;
    case proxySite:
      if (!AskFor(needUsername, ProxyUsername)) return;
      SendLine("USER " + ProxyUsername, &TMFtp::ProxyUserReply);
      break;
    case proxyUserSite: SendLine("USER " + Username + "@" + ServerForProxy(), &TMFtp::UserReply); break;
    case proxyGateway: break;  // refused before the connection
  }
}

std::string TMFtp::ServerForProxy() const { return Port == 21 ? Server() : Server() + ":" + std::to_string(Port); }

bool TMFtp::ProxyAnswering() const {
  constexpr TReplyHandler ProxySteps[] = {&TMFtp::GreetingReply,  &TMFtp::HostReply,      &TMFtp::OpenReply,
                                          &TMFtp::ProxyUserReply, &TMFtp::ProxyPassReply, &TMFtp::SiteReply};
  return viaProxy_ && std::find(std::begin(ProxySteps), std::end(ProxySteps), ReplyHandler) != std::end(ProxySteps);
}

void TMFtp::HostReply(const std::string& line) {
  DetectServerQuirks(line);
  // A server that knows HOST accepts it with 220 (RFC 7151), a proxy in front of one with 200 or 331.
  if (line.starts_with('2') || line.starts_with('3'))
    SendLine("USER " + Username, &TMFtp::UserReply);
  else
    RefuseLogIn(TLogInRefusal::ProxyCommand, errGreeting, line);
}

void TMFtp::OpenReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2'))
    SendLine("USER " + Username, &TMFtp::UserReply);
  else
    RefuseLogIn(TLogInRefusal::ProxyCommand, errGreeting, line);
}

void TMFtp::ProxyUserReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2')) {
    SendSite();
  } else if (line.starts_with('3')) {
    if (!AskFor(needPassword, ProxyPassword)) return;
    SendLine("PASS " + ProxyPassword, &TMFtp::ProxyPassReply);
  } else {
    RefuseLogIn(TLogInRefusal::ProxyLogIn, errLogin, line);
  }
}

void TMFtp::ProxyPassReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2'))
    SendSite();
  else
    RefuseLogIn(TLogInRefusal::ProxyLogIn, errLogin, line);
}

void TMFtp::SendSite() { SendLine("SITE " + ServerForProxy(), &TMFtp::SiteReply); }

void TMFtp::SiteReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2'))
    SendLine("USER " + Username, &TMFtp::UserReply);
  else
    RefuseLogIn(TLogInRefusal::ProxyCommand, errCommandFailed, line);
}

void TMFtp::UserReply(const std::string& line) {
  if (line.starts_with('2')) {
    DetectServerQuirks(line);
    AfterLogin();
  } else if (line.starts_with('3')) {
    DetectServerQuirks(line);
    if (!AskFor(needPassword, Password)) return;
    SendLine("PASS " + Password, &TMFtp::PassReply);
  } else {
    // The USER that names the server as well goes to the proxy, which may refuse it before the server sees it.
    const bool namesServer = ProxyType == proxyUserSite || ProxyType == proxyHostUser;
    RefuseLogIn(namesServer ? TLogInRefusal::SiteOrProxy : TLogInRefusal::Site, errLogin, line);
  }
}

void TMFtp::PassReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2')) {
    AfterLogin();
  } else if (line.starts_with('3')) {
    if (!AskFor(needAccount, Account)) return;
    SendLine("ACCT " + Account, &TMFtp::AcctReply);
  } else {
    RefuseLogIn(TLogInRefusal::Site, errLogin, line);
  }
}

void TMFtp::AcctReply(const std::string& line) {
  DetectServerQuirks(line);
  if (line.starts_with('2'))
    AfterLogin();
  else
    RefuseLogIn(TLogInRefusal::Site, errLogin, line, Account.empty());  // an account the server asks for and the engine lacks will not come
}

void TMFtp::RefuseLogIn(TLogInRefusal whose, FtpError code, const std::string& line, bool final) {
  // A permanent refusal (5xx, RFC 959 section 4.2: 530 not logged in, 501 for an empty user name, a proxy's
  // 550 to OPEN for a host it cannot reach, a 554 greeting) comes again for the same values: the log-in ends
  // without a reconnect. A 4xx (421 too many users) may pass later.
  if (final || line.starts_with('5')) loginRefusal_ = whose;
  FailLogIn(code, line);
}

void TMFtp::FailLogIn(FtpError code, const std::string& reply) { Fail(code, "Log-in failed: " + reply); }

void TMFtp::AfterLogin() {
  if (ServerType == ftpstAutoDetect)
    SendLine("SYST", &TMFtp::SystReply);
  else
    SendLine("TYPE I", &TMFtp::LoginTypeReply);
}

void TMFtp::DetectServerQuirks(const std::string& text) {
  if (ServerType != ftpstAutoDetect) return;
  if (text.find("NetTerm FTP server") != std::string::npos)
    ServerType = ftpstNetTerm;
  else if (LowerCase(text).find("chameleon ftp server") != std::string::npos)
    ServerType = ftpstChameleon;
}

void TMFtp::SystReply(const std::string& line) {
  if (line.starts_with('5'))
    ServerType = ftpstDefault;
  else if (ServerType == ftpstAutoDetect)
    ServerType = SystType(UpperCase(Copy(line, 5, 99)));
  SendLine("TYPE I", &TMFtp::LoginTypeReply);
}

void TMFtp::LoginTypeReply(const std::string& line) {
  // The probe asks in the type resumed transfers use: pyftpdlib answers REST in the ASCII type a session
  // starts in with "501 Resuming transfers not allowed in ASCII mode.". After a refusal the type is unknown.
  CurrentTypeLetter = line.starts_with('2') ? std::string("I") : std::string();
  SendLine("REST 0", &TMFtp::RestProbeReply);
}

void TMFtp::RestProbeReply(const std::string& line) {
  ResumeSupported = line.starts_with('3');
  if (!(ResumeSupported ? DoFtpInfo(infoResumeSupported, "This site can resume broken downloads/uploads")
                        : DoFtpInfo(infoResumeUnsupported)))
    return;
  SendLine("REST 0", &TMFtp::LoginRestReply);
}

void TMFtp::LoginRestReply(const std::string&) {
  if (OpenPathPhase >= 1)
    OpenPathStart();
  else if (InitialDirectory.empty())
    SendLine("PWD", &TMFtp::InitialPwdReply);
  else
    SendLine("CWD " + SetTrailingSlash(InitialDirectory, false), &TMFtp::InitialCwdReply);
}

void TMFtp::InitialCwdReply(const std::string& line) {
  if (line.starts_with('2') && line.find('"') != std::string::npos) {
    CurrentDirectory = QuotedPath(line);
    if (!DoFtpInfo(infoLoggedIn)) return;
    OperationDone();
    return;
  }
  if (!line.starts_with('2')) InitialDirectoryRefusal = line;
  SendLine("PWD", &TMFtp::InitialPwdReply);
}

void TMFtp::InitialPwdReply(const std::string& line) {
  DetectServerQuirks(line);
  // A refused PWD is reported, yet the log-in has succeeded: the connection stays.
  if (!TakeFolderFromPwd(line) || !DoFtpInfo(infoLoggedIn)) return;
  OperationDone();
}

} // namespace ferrowyn
