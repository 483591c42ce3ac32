#include "app/SentToMain.h"

#include <glob.h>
#include <sys/stat.h>

#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/BusyBar.h"
#include "app/DisconnectMessage.h"
#include "app/FontScale.h"
#include "app/FtpListView.h"
#include "app/QMNMFTP.h"
#include "app/QtApplication.h"
#include "app/QtText.h"
#include "app/Screen.h"
#include "app/ScreenCursor.h"
#include "app/SendToSplash.h"
#include "platform/Application.h"
#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "platform/ProgramFolder.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "settings/AppOptions.h"
#include "settings/DialPrompts.h"
#include "settings/GlobalApplication.h"

namespace ferrowyn {

TfrmSentToMain* frmSentToMain = nullptr;
bool RunSucceeded = false;

namespace {

constexpr int QuitDelayMs = 500;
// How often a Start that waits for a reconnect looks whether it has ended.
constexpr int StartPollMs = 50;
const QColor WaitingColor(0xE5, 0xE5, 0xE5);

// What a file argument names on disk: the path as given when something is there, else the first match
// of a pattern in sorted order; "" when nothing is found. Nothing is opened.
std::string FindArgument(const std::string& argument) {
  struct stat info {};
  if (lstat(argument.c_str(), &info) == 0) return argument;
  if (argument.find_first_of("*?[") == std::string::npos) return {};
  glob_t matches{};
  std::string found;
  if (glob(argument.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0) found = matches.gl_pathv[0];
  globfree(&matches);
  return found;
}

// Size of a regular file (following a link); 0 for anything else, which is never opened (a FIFO would block).
int64_t RegularFileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}

// The values that say where the control connection goes: the profile's server, or the settings' proxy.
struct TAddressValues {
  std::string host, port;  // the keys, quoted
  std::string where;       // what holds them
  std::string peer;        // what listens there
};

// What a failed first log-in tells: where it tried to go (where the connection went, the proxy or the server, when
// the failure was there: reaching it, its greeting, a proxy's close before it reached the server; else the server),
// why (the engine's text, which quotes the refusal; its code when it gave none) and which values of the site
// profile or settings to look at. ClosedByProxy: the reconnect was given up after such a close.
std::string LoginFailureText(FtpError code, const std::string& text, bool closedByProxy, const TMFtp& engine,
                             const std::string& profile) {
  const std::string named = "the site profile \"" + profile + "\"";
  if (code == errNoServer)
    return "The site profile \"" + profile + "\" has no \"Host\" value: there is no server to log in to.";
  const TAddressValues address = engine.ViaProxy()
                                     ? TAddressValues{"\"ProxyHost\"", "\"ProxyPort\"", "the program's settings", "the proxy"}
                                     : TAddressValues{"\"Host\"", "\"Port\"", named, "the server"};
  const std::string addressValues = address.host + " and " + address.port + " in " + address.where;
  std::string reason = text.empty() ? "The log-in failed (error " + std::to_string(code) + ")" : text;
  if (!reason.ends_with('.')) reason += '.';
  bool atAddress = true;  // the failure was one of where the connection goes
  std::string advice;
  switch (code) {
    case errResolve: advice = "Check " + address.host + " in " + address.where + " and the network connection."; break;
    case errConnectionRefused:
    case errConnectionReset:
    case errConnectionAborted:
    case errHostUnreachable:
    case errNetworkUnreachable:
    case errAddressNotAvailable:
    case errInvalidAddress: advice = "Check " + addressValues + ", and that " + address.peer + " is running."; break;
    case errTimeout: advice = "Check the network connection, and " + addressValues + "."; break;
    default: {
      const TLogInRefusal refusal = engine.LoginRefusal();
      // A greeting is refused by where the connection went; a proxy that closed it did so before any server.
      atAddress = refusal == TLogInRefusal::Greeting || (refusal == TLogInRefusal::None && closedByProxy);
      switch (refusal) {
        case TLogInRefusal::Site: advice = "Check \"Username\" and \"Password\" in " + named + "."; break;
        case TLogInRefusal::SiteOrProxy:
          advice = "Check \"Username\", \"Password\" and \"Host\" in " + named +
                   ", and \"ProxyType\", \"ProxyHost\" and \"ProxyPort\" in the program's settings.";
          break;
        case TLogInRefusal::ProxyLogIn:
          advice = "Check the proxy's own log-in, \"ProxyUser\" and \"ProxyPass\" in the program's settings.";
          break;
        case TLogInRefusal::ProxyCommand:
          advice = "Check \"ProxyType\", \"ProxyHost\" and \"ProxyPort\" in the program's settings, and \"Host\" in " +
                   named + ".";
          break;
        case TLogInRefusal::Greeting:
        case TLogInRefusal::None:
          if (atAddress) advice = "Check " + addressValues + ".";
          break;
      }
      break;
    }
  }
  const std::string host = atAddress ? engine.ConnectionHost() : engine.Server();
  const int port = atAddress ? engine.ConnectionPort() : engine.Port;
  std::string message = "Could not log in to " + host + " (port " + std::to_string(port) + "): " + reason;
  if (!advice.empty()) message += "\n" + advice;
  return message;
}

// The profile's file name without its folder and its last four characters (".ftp"); Linux splits at "/" only.
std::string ProfileBaseName(const std::string& path) {
  const std::string name = ExtractLocalName(path);
  return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

} // namespace

TfrmSentToMain::TfrmSentToMain() : QWidget(nullptr), theFtp(std::make_unique<TQMNMFTP>()) {
  setObjectName("frmSentToMain");
  setWindowTitle("Send-To");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Panel2: the pages, inside a border of 10 pixels.
  auto* panel2 = new QWidget(this);
  auto* panel2Layout = new QVBoxLayout(panel2);
  PageControl1 = new QTabWidget(panel2);
  panel2Layout->addWidget(PageControl1);
  outer->addWidget(panel2, 1);

  tabSendTo = new QWidget;
  auto* sendToLayout = new QVBoxLayout(tabSendTo);
  sendToLayout->setContentsMargins(0, 0, 0, 0);
  sendToLayout->setSpacing(0);
  FTPListView = new TMFtpListView(tabSendTo);
  FTPListView->setObjectName("FTPListView");
  sendToLayout->addWidget(FTPListView, 1);
  pnlDirectory = new QLabel(tabSendTo);
  pnlDirectory->setObjectName("pnlDirectory");
  pnlDirectory->setTextFormat(Qt::PlainText);  // the folder name comes from the server
  pnlDirectory->setAutoFillBackground(true);
  QPalette caption = pnlDirectory->palette();
  caption.setColor(QPalette::Window, caption.color(QPalette::Highlight));
  caption.setColor(QPalette::WindowText, caption.color(QPalette::HighlightedText));
  pnlDirectory->setPalette(caption);
  sendToLayout->addWidget(pnlDirectory);
  PageControl1->addTab(tabSendTo, "Send to location");

  TabSheet2 = new QWidget;
  auto* filesLayout = new QVBoxLayout(TabSheet2);
  filesLayout->setContentsMargins(0, 0, 0, 0);
  lvFiles = new QTreeWidget(TabSheet2);
  lvFiles->setObjectName("lvFiles");
  lvFiles->setFrameShape(QFrame::NoFrame);
  lvFiles->setRootIsDecorated(false);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setHeaderLabels({"Filename", "Size"});
  filesLayout->addWidget(lvFiles);
  PageControl1->addTab(TabSheet2, "Files");
  PageControl1->setCurrentIndex(0);

  // Panel1: the bottom strip with the file line, the progress, the buttons and the busy bar.
  Panel1 = new QWidget(this);
  outer->addWidget(Panel1);
  lblFilename = new QLabel(Panel1);
  lblFilename->setObjectName("lblFilename");
  lblFilename->setTextFormat(Qt::PlainText);  // a file name, not markup
  lblProgress = new QLabel(Panel1);
  lblProgress->setObjectName("lblProgress");
  lblProgress->setTextFormat(Qt::PlainText);
  lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  btnStart = new QPushButton("&Start", Panel1);
  btnStart->setObjectName("btnStart");
  btnStart->setEnabled(false);  // until the first listing is shown: before it there is nowhere to upload to
  btnClose = new QPushButton("Cancel", Panel1);
  btnClose->setObjectName("btnClose");
  pnlWait = new TBusyBar(Panel1);
  pnlWait->setObjectName("pnlWait");
  pnlWait->SetColors(palette().color(QPalette::Button), palette().color(QPalette::Dark));

  // The file line and the progress share the strip's top; the progress's right edge is at 431.
  const TFontScale scale = PlaceScaled(font(), {{lblFilename, {14, 2, 330, 16}},
                                                {lblProgress, {231, 2, 200, 16}},
                                                {btnStart, {183, 18, 75, 25}},
                                                {btnClose, {355, 17, 75, 25}},
                                                {pnlWait, {13, 28, 162, 14}, false}});
  resize(scale.Size(451, 406));
  Panel1->setFixedHeight(scale.Y(44));
  panel2Layout->setContentsMargins(scale.X(10), scale.Y(10), scale.X(10), scale.Y(10));
  pnlDirectory->setFixedHeight(scale.Y(17));
  lvFiles->header()->resizeSection(0, scale.X(150));
  lvFiles->header()->resizeSection(1, scale.X(80));

  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  // Enter starts and Esc cancels wherever the focus is, the list included.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter})
    connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, [this] {
      if (btnStart->isEnabled()) btnStart->click();
    });
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, btnClose, &QPushButton::click);

  timQuit.setInterval(QuitDelayMs);
  connect(&timQuit, &QTimer::timeout, this, [this] { timQuitTimer(); });
  timStart.setInterval(StartPollMs);
  connect(&timStart, &QTimer::timeout, this, [this] { timStartTimer(); });

  // Design values of the engine; the site profile replaces several.
  theFtp->Name = "theFtp";
  theFtp->SetAsynchronous(true);
  theFtp->SetNoopInterval(120);
  theFtp->KeepOpen = true;
  theFtp->NoopStyle = true;
  theFtp->Username = "anonymous";
  theFtp->Password = DefaultPassword;
  theFtp->SetRetries(3);
  theFtp->RetryInterval = 15;
  theFtp->ServerType = TMFtpServerType::ftpstAutoDetect;
  theFtp->Cache = false;
  theFtp->CacheExpire = 7;
  theFtp->TransferMode = BinaryTransfer;
  theFtp->ProxyType = proxyNone;
  theFtp->ProxyPort = 21;
  theFtp->Passive = false;
  theFtp->LastValue = 0;
  theFtp->StampUpload = false;
  theFtp->Port = 21;
  WireEngine();

  FTPListView->SetColor(WaitingColor);
  FTPListView->SetAccept(false);
  FTPListView->SetWebStyle(false);
  FTPListView->SetClient(theFtp.get());
  FTPListView->Loaded();
  FTPListView->OnRePopulated = [this](TMFtpListView*) { FTPListViewRePopulated(); };
  connect(FTPListView, &QAbstractItemView::doubleClicked, this, [this] { FTPListViewDblClick(); });
  FormCreate();
}

TfrmSentToMain::~TfrmSentToMain() {
  if (frmSentToMain == this) frmSentToMain = nullptr;
}

void TfrmSentToMain::WireEngine() {
  theFtp->OnFtpInfo = [this](TComponent*, FtpInfo code, const std::string& text) { theFtpFtpInfo(code, text); };
  theFtp->OnFtpError = [this](TComponent*, FtpError code, const std::string& text) { theFtpFtpError(code, text); };
  theFtp->OnFtpReady = [this](TComponent*) {
    EndWait();
    theFtp->SetAsynchronous(false);
  };
  theFtp->OnLoggedIn = [this](TComponent*) { theFtpLoggedIn(); };
  theFtp->OnDirectoryChanged = [this](TComponent*) { theFtpLoggedIn(); };
  theFtp->OnFtpQuit = [this](TComponent*) {
    // The connection is gone for good without a quit: a reconnect that did not get back.
    if (loggedIn_ && !theFtp->Quitting) failedAfterLogIn_ = true;
    FTPListView->ClearRows();
    // The folder shown has no rows now (a listing the break cut short among them): the line says why.
    if (loggedIn_ && !theFtp->Quitting && !closing_ && !theFtp->LastErrorText.empty())
      pnlDirectory->setText(
          FromLocal(folderLine_ + "  (the connection to the server was lost: " + theFtp->LastErrorText + ")"));
  };
  theFtp->OnFtpBusy = [this](TComponent*) { BeginWait(); };
  theFtp->OnAborted = [this](TComponent*) { EndWait(); };
  theFtp->ConfirmDialUp = [](TMFtp*) { ConfirmDialUp(); };
  theFtp->DisconnectDialog = [](TMFtp& sender) {
    CloseSplash();
    const auto& ask = DisconnectDialogService();
    return ask ? ask(sender) : TDisconnectChoice{};
  };
}

void TfrmSentToMain::FormCreate() { FTPListView->CreateSystemImageLists(); }

void TfrmSentToMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt shows the window again after it was minimised; the start-up steps run after the first show only.
  if (shown_) return;
  shown_ = true;
  CentreOnScreen(*this);
  QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TfrmSentToMain::FormShow() {
  const TWaitingFrame frame;
  try {
    LoadFileList();
    CreateGlobalApplication();
    InitAppOptions("Default");
    OpenProfile();
  } catch (...) {
    // The site is not being opened any more: its message must not go under the splash, nor the splash stay.
    EndWait();
    CloseSplash();
    throw;
  }
  if (closing_) return;
  raise();
  activateWindow();
}

void TfrmSentToMain::LoadFileList() {
  FilesToSend.clear();
  lvFiles->clear();
  for (int i = 2; i <= ParamCount(); ++i) {
    auto* row = new QTreeWidgetItem(lvFiles);
    const std::string path = FindArgument(ParamStr(i));
    if (path.empty()) {
      FilesToSend.push_back(ParamStr(i));  // not sent, and so named among the files that did not arrive
      continue;
    }
    FilesToSend.push_back(path);
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    row->setText(0, FromLocal(ExtractLocalName(trimmed)));
    row->setText(1, QString::number(RegularFileSize(path)));
  }
}

void TfrmSentToMain::OpenProfile() {
  pnlDirectory->setText("Logging in...");
  BeginWait();
  // The list view takes an empty path for no change; as the program's argument it names no profile to read.
  if (ParamStr(1).empty()) throw Exception("The site profile \"\" cannot be read: the path is empty.");
  FTPListView->SetProfile(ParamStr(1));
  setWindowTitle(FromLocal("Send-To \"" + ProfileBaseName(ParamStr(1)) + "\""));
}

void TfrmSentToMain::BeginWait() {
  SetScreenCursor(TScreenCursor::crHourGlass);
  pnlWait->SetActive(true);
  FTPListView->SetColor(WaitingColor);
}

void TfrmSentToMain::EndWait() {
  SetScreenCursor(TScreenCursor::crDefault);
  pnlWait->SetActive(false);
  FTPListView->SetColor(QApplication::palette().color(QPalette::Base));
}

void TfrmSentToMain::theFtpLoggedIn() {
  const TWaitingFrame frame;  // the listing waits
  const bool firstLogIn = !loggedIn_;
  loggedIn_ = true;
  EndWait();
  std::string line = " " + theFtp->CurrentDirectory;
  // The profile's folder refused during the log-in: the server's start folder is shown instead, and said so.
  if (firstLogIn && !theFtp->InitialDirectoryRefusal.empty())
    line += "  (the profile's folder \"" + theFtp->InitialDirectory + "\" could not be opened: " +
            theFtp->InitialDirectoryRefusal + ")";
  folderLine_ = line;
  pnlDirectory->setText(FromLocal(line));
  const QPointer<TfrmSentToMain> self(this);
  theFtp->ListFiles("");
  if (!self || closing_) return;
  // A listing that failed shows an empty or partial folder: said on the line, as a folder that cannot be opened
  // is. A break lists again once the reconnect is back, and that listing tells its own outcome.
  if (!theFtp->OperationOk && !theFtp->Reconnecting() && !theFtp->LastErrorText.empty())
    pnlDirectory->setText(FromLocal(line + "  (the folder could not be listed: " + theFtp->LastErrorText + ")"));
}

void TfrmSentToMain::theFtpFtpError(FtpError code, const std::string& text) {
  // After the log-in, what the run was for failed unless a reconnect mends it (its notices of the break) or
  // the program is quitting anyway.
  if (loggedIn_ && code != errConnectionReset && !theFtp->Quitting) failedAfterLogIn_ = true;
  // Only the first log-in's failure is told here; the upload list tells its own.
  if (loggedIn_ || loginFailureTold_) return;
  // An error that leaves the connection up does not end the log-in (a server without PWD): it completes.
  if (theFtp->SocketConnected) return;
  // The last error wins: a reconnect given up inside a failure reports its own before the failure's. A reconnect
  // given up after a break that was no failure of the engine's own is told by what broke the connection, or, for
  // a proxy that simply closed it before it reached the server, by the proxy.
  const bool givenUp = code == errLogin && theFtp->ReconnectUnderWay;
  if (givenUp && theFtp->BreakCode() != errNone)
    loginFailure_ = {theFtp->BreakCode(), theFtp->BreakText()};
  else
    loginFailure_ = {code, text, givenUp && theFtp->BreakAtProxy()};
  if (loginFailureDue_) return;
  loginFailureDue_ = true;
  QMetaObject::invokeMethod(this, [this] { TellLoginFailure(); }, Qt::QueuedConnection);
}

void TfrmSentToMain::TellLoginFailure() {
  loginFailureDue_ = false;
  // Logged in after all (a reconnect), or Start, Cancel or the close box came first.
  if (loggedIn_ || closing_ || timQuit.isActive()) return;
  // The engine reconnects (its notice of the break is an error too) or logs in again: the log-in goes on, and
  // a failure of it comes as an error of its own.
  if (theFtp->ReconnectUnderWay || theFtp->RestoreAfterReconnect) return;
  loginFailureTold_ = true;
  EndWait();
  CloseSplash();
  MessageDlg(LoginFailureText(loginFailure_.code, loginFailure_.text, loginFailure_.closedByProxy, *theFtp,
                              FTPListView->Profile()),
             TMsgDlgType::mtError, mbOK);
}

void TfrmSentToMain::theFtpFtpInfo(int code, const std::string& text) {
  if (code == infoTransferStart) {
    BeginWait();
    const std::string line = "Transfering " + ExtractLocalName(theFtp->TheFile()) + "...";
    Application().Hint = line;
    lblFilename->setText(FromLocal(line));
    int64_t size = 0;
    theFtp->CurrentFileSize = TryStrToInt64(text, size) ? size : 0;
    lblFilename->repaint();
  } else if (code == infoProgress) {
    std::string progress = std::to_string(static_cast<uint64_t>(theFtp->BytesTransferred));
    if (theFtp->CurrentFileSize >= 1) progress += " of " + std::to_string(theFtp->CurrentFileSize);
    lblProgress->setText(FromLocal(progress));
    // A listing reports each line (its text), a transfer each read or write (no text): a yield per line
    // of a big listing costs more than the rest of showing it.
    if (text.empty()) std::this_thread::yield();
  }
}

void TfrmSentToMain::FTPListViewEndFileTransfer(const std::string& path) {
  EndWait();
  const std::string line = ExtractLocalName(path) + " transferred.";
  Application().Hint = line;
  lblFilename->setText(FromLocal(line));
}

void TfrmSentToMain::FTPListViewDblClick() {
  const int row = FTPListView->SelectedRow();
  if (!FTPListView->IsFolder(row)) return;
  // The change rebuilds the rows under the view's mouse handling, so it starts once that has returned.
  const std::string folder = FTPListView->RowCaption(row);
  QMetaObject::invokeMethod(this, [this, folder] {
    const TWaitingFrame frame;
    if (!closing_ && !startClicked_) theFtp->ChangeDirectory(folder);
  }, Qt::QueuedConnection);
}

void TfrmSentToMain::FTPListViewRePopulated() {
  CloseSplash();
  if (!startClicked_ && !closing_) btnStart->setEnabled(true);
}

void TfrmSentToMain::btnStartClick() {
  // Enter or a click while the uploads wait comes back here: the first click is the only one.
  if (startClicked_ || timStart.isActive() || closing_) return;
  // A reconnect runs its waits (the pause between attempts, the log-in, the way back into the folder) in frames
  // below a click that comes meanwhile: sending from here would wait for a reconnect that can only go on once
  // this click has returned. The files go once the program is back in the folder.
  if (theFtp->Reconnecting()) {
    // Taken as any Start is: the window goes down and shows it is busy.
    btnStart->setEnabled(false);
    showMinimized();
    BeginWait();
    timStart.start();
    return;
  }
  const TWaitingFrame frame;  // the uploads and the failure box wait
  const QPointer<TfrmSentToMain> self(this);
  startClicked_ = true;
  btnStart->setEnabled(false);
  showMinimized();
  BeginWait();
  try {
    FTPListView->UploadFiles(FilesToSend);
  } catch (...) {
    if (self) EndWait();
    throw;
  }
  if (!self) return;
  EndWait();
  if (closing_) return;
  const bool stopped = FTPListView->UploadsStopped();
  // Every argument is on the list (one that names nothing fails as a file that cannot be opened).
  everyFileArrived_ = loggedIn_ && !stopped && FTPListView->UploadFailures().empty();
  // Quitting first: a break while the box is up then asks nothing over it.
  theFtp->SetAsynchronous(true);
  theFtp->Quit();
  if (!stopped) ShowFailures();
  if (!self || closing_) return;
  BeginWait();
  timQuit.start();
}

void TfrmSentToMain::ShowFailures() {
  const auto& failures = FTPListView->UploadFailures();
  if (failures.empty()) return;
  std::string text = failures.size() == 1 ? "This file was not sent:" : "These files were not sent:";
  for (const auto& failure : failures) text += "\n" + failure.Path + ": " + failure.Reason;
  MessageDlg(text, TMsgDlgType::mtError, mbOK);
}

void TfrmSentToMain::StopSending() {
  FTPListView->StopUploads();
  if (theFtp->Connected && theFtp->Busy) theFtp->Abort();
}

void TfrmSentToMain::btnCloseClick() {
  const TWaitingFrame frame;
  StopSending();
  if (theFtp->Connected) {
    theFtp->SetAsynchronous(true);
    theFtp->Quit();
  }
  BeginWait();
  timQuit.start();
}

void TfrmSentToMain::timStartTimer() {
  if (closing_) {
    timStart.stop();
    return;
  }
  if (theFtp->Reconnecting() || theFtp->Busy) return;  // still mending the break, or listing the folder again
  timStart.stop();
  btnStartClick();
}

void TfrmSentToMain::timQuitTimer() {
  timQuit.stop();
  close();
}

void TfrmSentToMain::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  const TWaitingFrame frame;  // releasing the settings may ask about the dial-up connection
  closing_ = true;
  // With no file given, a completed log-in with nothing failing after it is all the run was for.
  RunSucceeded = ParamCount() < 2 ? loggedIn_ && !failedAfterLogIn_ : everyFileArrived_;
  timQuit.stop();
  event->accept();
  // Then the engine's waits end, also when the abort or releasing the settings failed; the window itself goes
  // once every handler that waits has returned (the engine it owns with it), and the program ends with it.
  const TScopeExit endWaits([this] {
    RequestQuit();
    FreeWhenUnwound(this);
  });
  StopSending();  // the close box during an upload stops the transfer as Cancel does
  FormClose();
}

void TfrmSentToMain::FormClose() {
  FilesToSend.clear();
  try {
    FreeAppOptions();
  } catch (...) {
    FreeGlobalApplication();
    throw;
  }
  FreeGlobalApplication();
}

} // namespace ferrowyn
