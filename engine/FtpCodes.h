#pragma once
// What the FTP engine reports through: information, error and need-information codes, notification
// kinds, the configuration enumerations and the event types.
#include <cstdint>
#include <functional>
#include <string>

#include "listing/FtpFileInfoList.h"
#include "platform/Component.h"

namespace ferrowyn {

// How files move: TYPE "A", TYPE "I", or chosen per file by the owner (treated as ASCII by the engine).
enum TMFtpTransferType : uint8_t { AsciiTransfer, BinaryTransfer, AutoMode };

// How the log-in reaches the server: directly, or through one of the proxy and firewall forms.
enum TMFtpProxyType : uint8_t {
  proxyNone, proxyHost, proxyHostUser, proxyOpen, proxySite, proxyUserSite, proxyGateway,
};

// Information notices.
enum FtpInfo : uint8_t {
  infoConnected = 0,
  infoNotConnected = 1,
  infoResolving = 2,
  infoTextReceived = 3,
  infoCommandSent = 4,
  infoBusy = 5,
  infoResumeSupported = 6,
  infoProgress = 7,
  infoTransferDone = 9,
  infoListingReceived = 10,
  infoLoggedIn = 11,
  infoTransferStart = 12,
  infoListingStarted = 13,
  infoItemFound = 14,
  infoResumeUnsupported = 15,
  infoAddressResolved = 17,
  infoNothingToDo = 18,
  infoFileListAborted = 20,
};

// Error codes.
enum FtpError : uint8_t {
  errNone = 0,
  errNetworkDown = 1,
  errInvalidAddress = 2,
  errInternal = 3,
  errWinsock = 4,
  errConnectionAborted = 5,
  errConnectionReset = 6,
  errTimeout = 7,
  errOutOfSockets = 8,
  errNetworkUnreachable = 9,
  errAddressNotAvailable = 10,
  errConnectionRefused = 11,
  errCommandFailed = 12,
  errResolve = 15,
  errHostUnreachable = 17,
  errNoServer = 18,
  errLocalOpen = 20,
  errLocalWrite = 21,
  errLocalRead = 22,
  errNoRemoteFile = 23,
  errGreeting = 25,
  errLogin = 26,
  errDataConnection = 27,
  errResume = 28,
  errAccessDenied = 29,
};

// What OnFtpNeedInfo asks for.
enum TMFtpInfoNeeded : uint8_t {
  needAccount, needServer, needLocalFile, needResumeAnswer, needPassword, needUsername,
};

// Notification kinds of the listener table; each follows the published event of its name.
enum TMFtpNotifyKind : int32_t {
  notifyDirectoryChanged = 1,
  notifyDirectoryCreated,
  notifyDirectoryDeleted,
  notifyFileDeleted,
  notifyFileReceived,
  notifyFileRenamed,
  notifyFileStored,
  notifyFtpQuit,
  notifyFtpReady,
  notifyListingDone,
  notifyLoggedIn,
  notifyFtpBusy,
  notifyAborted,
  notifyIndexFileReceived,
  notifyResolvedLinks,
  notifyFileTransferred,
};

// Event types; every event passes the engine as Sender first.
using TMFtpInfoEvent = std::function<void(TComponent* Sender, FtpInfo info, const std::string& addinfo)>;
using TMFtpErrorEvent = std::function<void(TComponent* Sender, FtpError error, const std::string& addinfo)>;
using TMFtpInfoNeededEvent = std::function<void(TComponent* Sender, TMFtpInfoNeeded need, std::string& Value)>;
using TMFtpFileFoundEvent =
    std::function<void(TComponent* Sender, MFtpFileInfo& FileFound, const std::string& Location, bool Directory)>;

} // namespace ferrowyn
