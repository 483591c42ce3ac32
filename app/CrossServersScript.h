#pragma once
// The server-to-server window: copies one file from a source server straight to a target server. The
// target listens after PASV, the source is told by PORT to send there, RETR goes to the source and STOR
// to the target; the bytes never pass through this program. A queue box lists the files handed over, a
// history box the commands, replies and errors of both sides. The program makes it hidden at start.
#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "engine/Ftp.h"
#include "platform/EventLoop.h"
#include "platform/Sockets.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ferrowyn {

class QMRichEdit;
class TFillLabel;

// Posted by the window to itself, both parameters 0: runs the transfer that Transfer prepared.
constexpr unsigned WM_CROSS_TRANSFER = WM_USER + 1480;

// The six comma-separated numbers for the next PORT, from a PASV reply or GetPortArgument; empty at start.
extern std::string PortArgument;

// Always raises: "Winsock error no " and the code (the program defines no texts of its own for them).
[[noreturn]] void RaiseWinsockError(uint16_t code);
// Processes messages for at least Seconds (0 or less: returns at once); returns early once the program is
// quitting. Sleeps in the message loop's wait between rounds.
void WaitSeconds(int32_t seconds);
// The local IPv4 address and port of Engine's control connection as a PORT argument ("192,168,1,20,4,1").
std::string GetPortArgument(const TMFtp& engine);
// The PORT argument of an address and port in network byte order.
std::string PortArgumentText(const TSockAddrIn& address);

class TfrmCrossServersScript : public QWidget {
public:
  TfrmCrossServersScript();
  ~TfrmCrossServersScript() override;

  // --- Components ---
  QWidget* Panel2 = nullptr;
  TFillLabel* LMDLabelFill1 = nullptr;
  QPushButton* btnTransfer = nullptr;
  QPlainTextEdit* memQueuedFiles = nullptr;
  QLabel* Panel3 = nullptr;
  QMRichEdit* memHistory = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* btnOK = nullptr;

  // The sending party and the receiving host, both logged in; the window owns neither and hears their
  // command and reply lines from the moment they are set.
  TMFtp* SourceFtp() const { return source_.engine; }
  TMFtp* TargetFtp() const { return target_.engine; }
  void SetSourceFtp(TMFtp* engine);
  void SetTargetFtp(TMFtp* engine);
  std::string TransferFileName;
  bool SourceFailed = false;
  bool TargetFailed = false;

  // RETR tries (a fresh PASV and PORT before each further one) before the copy counts as failed.
  static constexpr int MaxRetrieveTries = 5;
  // How long the copy may take, after STOR was accepted, until both servers have given their final reply.
  int FinalReplyTimeoutMs = 60'000;

  void btnTransferClick();
  void btnOKClick();
  // WM_CROSS_TRANSFER runs the transfer; the window takes no other message.
  void WndProc(TMessage& message);

  // History lines of an engine's command sent, reply line received, data transfer start and end; a sender
  // that is not the source counts as the target.
  void FTPCompLineSent(TComponent* sender, const std::string& line);
  void FTPCompLineReceived(TComponent* sender, const std::string& line);
  void FTPCompDataTransferStart(TComponent* sender);
  void FTPCompDataTransferTerminate(TComponent* sender);
  // Notes that the source's, the target's data transfer started; nothing acts on them.
  void FTPComp1DataTransferStart(TComponent* sender);
  void FTPComp2DataTransferStart(TComponent* sender);

  // A transfer is under way (from Transfer to the end of its run).
  bool Running() const { return running_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  // One engine as the window follows it: its listener, and the final reply of the command it watches.
  struct TSide {
    TMFtp* engine = nullptr;
    std::weak_ptr<const bool> alive;
    int listener = -1;
    std::string pendingText;   // received text after the last CR LF
    bool watching = false;     // the first reply after the watched command that is not 1xx is its final one
    bool finalSeen = false;
    bool finalFailed = false;  // that reply was 4xx or 5xx
    bool started = false;      // the side's data transfer started
  };

  void Bind(TSide& side, TMFtp* engine);
  void Unbind(TSide& side);
  // The side's engine; raises when it is unset or has been destroyed meanwhile.
  TMFtp& Live(TSide& side);
  void EngineInfo(TSide& side, FtpInfo info, const std::string& text);
  void WatchFinalReply(TSide& side);
  // The transfer posted by btnTransferClick.
  void Transfer();
  void RunTransfer();
  // Takes the target's last PASV reply into PortArgument as six numbers naming the target's own address;
  // an unusable reply leaves it empty. A history line says what was refused or replaced.
  void TakePassiveReply();
  // Asks the target for a new passive address and gives a usable one to the source.
  void RenewDataAddress();
  // Waits until both servers gave the final reply of the copy, one of them went or the program quits.
  void WaitForFinalReplies();
  void ReportFailure(const TMFtp& engine, const char* party);
  void AddHistory(const std::string& line);
  void AddError(const std::string& message);
  void AppendToQueueLine(const std::string& text);
  std::string SideOf(const TComponent* sender) const;

  TSide source_, target_;
  TMessageTarget window_;
  int queueLine_ = -1;  // the queue box's line of the running transfer
  bool running_ = false;
};

// The server-to-server window while the program runs (hidden).
extern TfrmCrossServersScript* frmCrossServersScript;

} // namespace ferrowyn
