#include "app/CrossServersScript.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/FillLabel.h"
#include "app/QtApplication.h"
#include "app/QtText.h"
#include "app/RichEditLines.h"
#include "app/SentToMain.h"
#include "engine/PassiveReply.h"
#include "platform/Errors.h"
#include "platform/MessageDialog.h"
#include "platform/Text.h"

namespace ferrowyn {

// Left blank by TakePassiveReply when the reply is unusable, and overwritten after each copy.
// Every sender of PORT skips the command while it is blank.
std::string PortArgument;
TfrmCrossServersScript* frmCrossServersScript = nullptr;

namespace {

// How long WaitSeconds sleeps at most before it looks at the clock and the window system's events again.
constexpr unsigned WaitSliceMs = 10;
constexpr auto RetrievePause = std::chrono::milliseconds(10);
constexpr auto AfterStorPause = std::chrono::milliseconds(100);
const QColor Navy(0, 0, 0x80);
const QColor HistoryBackground(229, 229, 229);

// A reply line that ends its reply: three digits, then a blank or nothing.
bool IsFinalReplyLine(const std::string& line) {
  // Example: "226 Transfer complete" and "226" are final. "226-more" is a continuation, and "150
  // Opening" is a 1xx preliminary reply, so neither is final.
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  return (line.size() == 3 || line[3] == ' ') && line[0] != '1';
}

QPushButton* MakeButton(const QString& caption, QWidget* parent, const QRect& place, const char* name) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

QWidget* MakePanel(QWidget* parent, int height) {
  auto* panel = new QWidget(parent);
  panel->setFixedHeight(height);
  return panel;
}

} // namespace

void RaiseWinsockError(uint16_t code) { throw Exception("Winsock error no " + std::to_string(code)); }

void WaitSeconds(int32_t seconds) {
  if (seconds <= 0) return;
  // Example for seconds = 1: the wanted time is 1000 ms. At 995 ms elapsed the next wait is
  // min(10, 5) = 5 ms, and at 1000 ms the loop returns. The loop returns before elapsed reaches
  // wanted, so wanted - elapsed never goes below zero.
  const uint64_t wanted = static_cast<uint64_t>(seconds) * 1000;
  // The difference of the low 32 bits is right across a wrap of a 32-bit tick count too.
  const auto start = static_cast<uint32_t>(GetTickCount());
  for (;;) {
    const uint32_t elapsed = static_cast<uint32_t>(GetTickCount()) - start;
    if (elapsed / 1000 >= static_cast<uint64_t>(seconds) || QuitRequested()) return;
    WaitForEvents(static_cast<unsigned>(std::min<uint64_t>(WaitSliceMs, wanted - elapsed)));
    ProcessMessages();
  }
}

std::string PortArgumentText(const TSockAddrIn& address) {
  unsigned char bytes[4];
  // The address is kept in network byte order, so its bytes in memory run in dotted order.
  std::memcpy(bytes, &address.Address, sizeof bytes);
  const uint16_t port = Ntohs(address.Port);
  std::string text;
  for (const unsigned char byte : bytes) text += std::to_string(byte) + ",";
  // Example: port 1025 gives "4,1", because 4*256 + 1 = 1025.
  return text + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::string GetPortArgument(const TMFtp& engine) {
  TSockAddrIn local;
  // This takes the local end of the engine's control socket, not of any data connection.
  if (WsGetSockName(engine.SocketHandle, local) != 0) RaiseWinsockError(static_cast<uint16_t>(WSAGetLastError()));
  return PortArgumentText(local);
}

TfrmCrossServersScript::TfrmCrossServersScript()
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), window_([this](TMessage& message) { WndProc(message); }) {
  setObjectName("frmCrossServersScript");
  setWindowTitle("Cross Servers Queing...");
  resize(328, 403);
  QFont formFont("MS Sans Serif");
  formFont.setPixelSize(11);
  setFont(formFont);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  Panel2 = MakePanel(this, 34);
  outer->addWidget(Panel2);
  LMDLabelFill1 = new TFillLabel("Queued files...", Panel2);
  LMDLabelFill1->setObjectName("LMDLabelFill1");
  LMDLabelFill1->setGeometry(9, 3, 123, 22);
  QFont captionFont("Arial");
  captionFont.setPixelSize(19);
  LMDLabelFill1->setFont(captionFont);
  QPalette navyText = LMDLabelFill1->palette();
  navyText.setColor(QPalette::WindowText, Navy);
  LMDLabelFill1->setPalette(navyText);
  btnTransfer = MakeButton("Transfer", Panel2, QRect(153, 2, 75, 25), "btnTransfer");
  btnTransfer->hide();

  memQueuedFiles = new QPlainTextEdit(this);
  memQueuedFiles->setObjectName("memQueuedFiles");
  memQueuedFiles->setFixedHeight(202);
  memQueuedFiles->setReadOnly(true);
  memQueuedFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont italic = font();
  italic.setItalic(true);
  memQueuedFiles->setFont(italic);
  outer->addWidget(memQueuedFiles);

  Panel3 = new QLabel(" History...", this);
  Panel3->setObjectName("Panel3");
  Panel3->setTextFormat(Qt::PlainText);
  Panel3->setFixedHeight(13);
  Panel3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont bold = font();
  bold.setBold(true);
  Panel3->setFont(bold);
  Panel3->setPalette(navyText);
  outer->addWidget(Panel3);

  memHistory = new QMRichEdit(this);
  memHistory->setObjectName("memHistory");
  memHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette grey = memHistory->palette();
  grey.setColor(QPalette::Base, HistoryBackground);
  memHistory->setPalette(grey);
  // "Courier New" where it is installed, else the system's fixed-pitch font.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setFamilies({"Courier New", fixed.family()});
  fixed.setPixelSize(12);
  memHistory->setFont(fixed);
  // The history box takes all extra height; the other parts have fixed heights.
  outer->addWidget(memHistory, 1);

  Panel1 = MakePanel(this, 34);
  outer->addWidget(Panel1);
  btnOK = MakeButton("Close", Panel1, QRect(126, 5, 75, 25), "btnOK");
  btnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));

  setTabOrder(btnOK, memQueuedFiles);
  setTabOrder(memQueuedFiles, btnTransfer);
  setTabOrder(btnTransfer, memHistory);

  connect(btnTransfer, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnTransferClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// Each listener captures this and a reference to a side, so both listeners are removed before the
// window goes.
TfrmCrossServersScript::~TfrmCrossServersScript() {
  Unbind(source_);
  Unbind(target_);
  if (frmCrossServersScript == this) frmCrossServersScript = nullptr;
}

void TfrmCrossServersScript::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // This centres the window over frmSentToMain when that window exists.
  if (frmSentToMain) move(frmSentToMain->frameGeometry().center() - rect().center());
}

// --- The engines ---

void TfrmCrossServersScript::SetSourceFtp(TMFtp* engine) { Bind(source_, engine); }

void TfrmCrossServersScript::SetTargetFtp(TMFtp* engine) { Bind(target_, engine); }

void TfrmCrossServersScript::Bind(TSide& side, TMFtp* engine) {
  Unbind(side);
  // Everything is reset, including pendingText and the watch flags, so text or a final reply left
  // from the previous engine cannot carry over.
  side = TSide{};
  if (!engine) return;
  side.engine = engine;
  // alive lets later code see that the engine was destroyed without touching it.
  side.alive = engine->Liveness();
  side.listener = engine->AddInfoListener(
      [this, &side](TComponent*, FtpInfo info, const std::string& text) { EngineInfo(side, info, text); });
}

void TfrmCrossServersScript::Unbind(TSide& side) {
  // The listener is removed only while the engine still exists and the id is positive. The id
  // becomes -1 either way, so a second Unbind does nothing.
  if (side.engine && !side.alive.expired() && side.listener > 0) side.engine->RemoveInfoListener(side.listener);
  side.listener = -1;
}

TMFtp& TfrmCrossServersScript::Live(TSide& side) {
  if (!side.engine || side.alive.expired())
    throw Exception(&side == &source_ ? "The source server is gone" : "The target server is gone");
  return *side.engine;
}

void TfrmCrossServersScript::EngineInfo(TSide& side, FtpInfo info, const std::string& text) {
  if (info == infoCommandSent) {
    // The engine shows PASS and ACCT lines masked already.
    FTPCompLineSent(side.engine, std::string(TrimRightView(text)));
    return;
  }
  if (info != infoTextReceived) return;
  // Text can arrive in pieces. For example, "226 Tra" followed by "nsfer complete\r\n1" yields the
  // line "226 Transfer complete" and keeps "1" pending.
  side.pendingText += text;
  size_t end;
  while ((end = side.pendingText.find("\r\n")) != std::string::npos) {
    const std::string line = side.pendingText.substr(0, end);
    side.pendingText.erase(0, end + 2);
    // A bare CR or LF inside a reply line starts a new history line: the box shows it as it is.
    for (const auto& part : SplitLines(line))
      if (!part.empty()) FTPCompLineReceived(side.engine, part);
    // Only the first final line after WatchFinalReply counts; later lines leave the result alone
    // until the side is watched again.
    if (side.watching && !side.finalSeen && IsFinalReplyLine(line)) {
      side.finalSeen = true;
      side.finalFailed = line[0] == '4' || line[0] == '5';
    }
  }
}

// This is called before the command is quoted, so a reply that arrives while the command is being
// sent still counts.
void TfrmCrossServersScript::WatchFinalReply(TSide& side) {
  side.watching = true;
  side.finalSeen = false;
  side.finalFailed = false;
}

// --- History ---

std::string TfrmCrossServersScript::SideOf(const TComponent* sender) const {
  // A null sender, or any sender that is not the source, is labelled as the target.
  return source_.engine && sender == static_cast<const TComponent*>(source_.engine) ? "Source: " : "Target: ";
}

void TfrmCrossServersScript::FTPCompLineSent(TComponent* sender, const std::string& line) {
  AddHistory("> " + SideOf(sender) + line);
}

void TfrmCrossServersScript::FTPCompLineReceived(TComponent* sender, const std::string& line) {
  AddHistory("< " + SideOf(sender) + line);
}

void TfrmCrossServersScript::FTPCompDataTransferStart(TComponent* sender) {
  AddHistory("! " + SideOf(sender) + "Transfer started.");
}

void TfrmCrossServersScript::FTPCompDataTransferTerminate(TComponent* sender) {
  AddHistory("! " + SideOf(sender) + "Transfer ended.");
}

void TfrmCrossServersScript::FTPComp1DataTransferStart(TComponent*) { source_.started = true; }

void TfrmCrossServersScript::FTPComp2DataTransferStart(TComponent*) { target_.started = true; }

void TfrmCrossServersScript::AddHistory(const std::string& line) {
  memHistory->AddLine(line);
  memHistory->FollowLastLine();
}

void TfrmCrossServersScript::AddError(const std::string& message) { AddHistory("!! Error: " + message); }

void TfrmCrossServersScript::AppendToQueueLine(const std::string& text) {
  // queueLine_ lets the outcome go to the end of this transfer's own line, even after more lines
  // were added below it.
  QTextCursor end(memQueuedFiles->document()->findBlockByNumber(queueLine_));
  end.movePosition(QTextCursor::EndOfBlock);
  end.insertText(FromLocal(text));
}

// --- The transfer ---

void TfrmCrossServersScript::btnOKClick() { close(); }

void TfrmCrossServersScript::btnTransferClick() {
  // The transfer runs inside waits of this handler: a second click meanwhile must not start another.
  if (running_ || !source_.engine || !target_.engine) return;
  // A CR or LF in the name would split the RETR and STOR command lines in two.
  if (HasLineBreak(TransferFileName)) {
    AddError("Invalid character in file name");
    throw Exception("Invalid character in file name");
  }
  running_ = true;
  try {
    TMFtp& target = Live(target_);
    // In synchronous mode each Quote returns with its reply at hand, and TakePassiveReply and the
    // RETR check read that reply.
    target.SetAsynchronous(false);
    Live(source_).SetAsynchronous(false);
    target.Quote("NOOP");
    target.Quote("TYPE I");
    target.Quote("PASV");
    TakePassiveReply();
    // The message is handled by the message loop, for example during WaitSeconds below, and
    // running_ stays true until Transfer's clean-up.
    PostMessage(window_.Handle(), WM_CROSS_TRANSFER, 0, 0);
  } catch (...) {
    // A failure before the post clears running_ so that a later click can try again.
    running_ = false;
    throw;
  }
  WaitSeconds(1);
}

void TfrmCrossServersScript::WndProc(TMessage& message) {
  if (message.Msg == WM_CROSS_TRANSFER) Transfer();
}

void TfrmCrossServersScript::Transfer() {
  // The destructor runs on every exit from Transfer, thrown or not, so no side stays watched or
  // synchronous.
  struct CleanUp {
    TfrmCrossServersScript& window;
    ~CleanUp() {
      for (TSide* side : {&window.target_, &window.source_}) {
        side->watching = false;
        if (side->engine && !side->alive.expired()) side->engine->SetAsynchronous(true);
      }
      window.running_ = false;
    }
  } cleanUp{*this};
  try {
    RunTransfer();
  } catch (const std::exception& e) {
    AddError(e.what());
    // The error goes into the history and is thrown again to the caller of WndProc.
    throw;
  }
}

void TfrmCrossServersScript::RunTransfer() {
  Live(source_).Quote("TYPE I");
  if (!Trim(PortArgument).empty()) Live(source_).Quote("PORT " + PortArgument);
  memQueuedFiles->appendPlainText(FromLocal("Queueing " + TransferFileName));
  // The index of the line just appended: the third entry gives 2.
  queueLine_ = memQueuedFiles->document()->blockCount() - 1;

  bool accepted = false;
  // At most MaxRetrieveTries (5) rounds. The loop stops early when the source disconnects, and
  // Live raises if the source was destroyed.
  for (int tries = 1; !QuitRequested() && Live(source_).Connected; ++tries) {
    // Without a data address from the target the source would send the file somewhere else.
    if (!Trim(PortArgument).empty()) {
      WatchFinalReply(source_);
      try {
        TMFtp& source = Live(source_);
        source.Quote("RETR " + TransferFileName);
        // A wait that the program's end cut short returns without a reply: that is no acceptance.
        accepted = source.LastValue >= 100 && source.LastValue < 400;
      } catch (const Exception&) {
      }
      if (accepted) break;
    }
    // After the last try the loop ends without asking the target for another address.
    if (tries >= MaxRetrieveTries) break;
    RenewDataAddress();
    std::this_thread::sleep_for(RetrievePause);
    ProcessMessages();
  }
  if (!accepted || QuitRequested()) {
    // Nothing goes to the target: a STOR would create or empty its file with no data to fill it.
    AddError("The source did not send " + TransferFileName + "; nothing was stored on the target");
    AppendToQueueLine(" ... Failure!");
    // The modal dialog is skipped while the program quits.
    if (!QuitRequested()) ReportFailure(Live(source_), " ( Sending party )");
    return;
  }

  // Each flag is reset, so nothing from an earlier copy counts for this one.
  SourceFailed = false;
  TargetFailed = false;
  source_.started = false;
  target_.started = false;
  WatchFinalReply(target_);
  Live(target_).Quote("STOR " + TransferFileName);
  // The copy has succeeded only when both servers say so in their final replies.
  WaitForFinalReplies();
  // A missing final reply counts as a failure; this covers a timeout, a disconnect and a quit.
  SourceFailed = !source_.finalSeen || source_.finalFailed;
  TargetFailed = !target_.finalSeen || target_.finalFailed;
  // Watching stops so that later replies cannot change the result.
  source_.watching = false;
  target_.watching = false;
  if (SourceFailed) {
    if (!QuitRequested()) ReportFailure(Live(source_), " ( Sending party )");
    AppendToQueueLine(" ... Failure!");
  }
  if (TargetFailed) {
    if (!QuitRequested()) ReportFailure(Live(target_), " ( Receiving host )");
    AppendToQueueLine(" ... Failure!");
  }
  if (!SourceFailed && !TargetFailed) AppendToQueueLine(" ... Gone!");
  std::this_thread::sleep_for(AfterStorPause);
  Live(target_).FetchReply();
  Live(source_).FetchReply();

  // Each server's next data address becomes its own control connection's local end, where nothing listens.
  // A server that tries that address at once refuses it; the copy is over, so that is only noted.
  for (TSide* side : {&target_, &source_}) {
    // This overwrites the global, which ends up holding the source's address. A GetPortArgument
    // failure is raised outside the try and ends the run through Transfer.
    PortArgument = GetPortArgument(Live(*side));
    if (Trim(PortArgument).empty()) continue;
    try {
      Live(*side).Quote("PORT " + PortArgument);
    } catch (const Exception& e) {
      AddError(e.what());
    }
  }
}

void TfrmCrossServersScript::TakePassiveReply() {
  TMFtp& target = Live(target_);
  // Clearing the global first means a refused reply leaves it blank, so callers send no PORT.
  PortArgument.clear();
  TSockAddrIn address;
  // Only numbers go on to the source: a reply's own text never reaches it.
  if (!ParsePassiveReply(target.TransactionReply, address)) {
    AddHistory("! Target: PASV reply refused: no six numbers 0-255 naming an address and a port");
    return;
  }
  // The source may only send to the target itself, never to a host the target's reply names.
  if (address.Address != target.SockAddr.Address) {
    AddHistory("! Target: PASV address " + InetNtoa(address.Address) + " replaced by " +
               InetNtoa(target.SockAddr.Address) + ", the address of its control connection");
    // Only the address is replaced; the port from the reply is kept.
    address.Address = target.SockAddr.Address;
  }
  PortArgument = PortArgumentText(address);
}

void TfrmCrossServersScript::RenewDataAddress() {
  Live(target_).Quote("PASV");
  TakePassiveReply();
  if (!Trim(PortArgument).empty()) Live(source_).Quote("PORT " + PortArgument);
}

void TfrmCrossServersScript::WaitForFinalReplies() {
  // A negative timeout is treated as 0, so the loop checks the replies once and stops.
  const uint64_t deadline = GetTickCount() + static_cast<uint64_t>(std::max(FinalReplyTimeoutMs, 0));
  const auto going = [this] {
    // Liveness is checked before Connected is read, so a destroyed engine is never dereferenced.
    return !QuitRequested() && !source_.alive.expired() && !target_.alive.expired() && source_.engine->Connected &&
           target_.engine->Connected;
  };
  while (!(source_.finalSeen && target_.finalSeen) && going() && GetTickCount() < deadline) {
    WaitForEvents(WaitSliceMs);
    ProcessMessages();
  }
}

void TfrmCrossServersScript::ReportFailure(const TMFtp& engine, const char* party) {
  // A dotted address names no host worth showing.
  const std::string& server = engine.Server();
  // Example: a server held as a dotted address gives the text: Failure reported from "" ( Sending
  // party ).
  const std::string host = !server.empty() && IsDigit(server.front()) ? std::string() : server;
  MessageDlg("Failure reported from \"" + host + "\"" + party, TMsgDlgType::mtError, mbOK);
}

} // namespace ferrowyn
