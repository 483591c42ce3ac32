#pragma once
// The main window: the remote folder on the page "Send to location", the local files on the page
// "Files", "&Start" to upload them into the remote folder and quit, "Cancel" to stop and quit.
#include <memory>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "engine/FtpCodes.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace ferrowyn {

class TBusyBar;
class TMFtpListView;
class TQMNMFTP;

class TfrmSentToMain : public QWidget {
public:
  TfrmSentToMain();
  ~TfrmSentToMain() override;

  // --- Components ---
  QWidget* Panel1 = nullptr;
  QLabel* lblFilename = nullptr;
  QLabel* lblProgress = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnClose = nullptr;
  TBusyBar* pnlWait = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* tabSendTo = nullptr;
  QLabel* pnlDirectory = nullptr;
  TMFtpListView* FTPListView = nullptr;
  QWidget* TabSheet2 = nullptr;
  QTreeWidget* lvFiles = nullptr;
  std::unique_ptr<TQMNMFTP> theFtp;
  QTimer timQuit;
  // Starts the sending that Start asked for while a reconnect was under way, once the engine is back and idle;
  // active while that Start waits.
  QTimer timStart;

  // Full local paths to upload, in argument order.
  std::vector<std::string> FilesToSend;

  void BeginWait();
  void EndWait();
  void LoadFileList();
  void OpenProfile();

  void btnStartClick();
  void btnCloseClick();
  void FTPListViewDblClick();
  void FTPListViewRePopulated();
  void timQuitTimer();
  void timStartTimer();
  // A transfer-finished notice (wired to nothing): the file's name and " transferred.".
  void FTPListViewEndFileTransfer(const std::string& path);

  // The window is closing or closed: code that ran a wait checks it before going on. A closed window frees
  // itself once every handler that waits has returned (FreeWhenUnwound), never under one of them.
  bool Closing() const { return closing_; }

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void WireEngine();
  void theFtpFtpInfo(int code, const std::string& text);
  void theFtpLoggedIn();
  void theFtpFtpError(FtpError code, const std::string& text);
  // Tells the first log-in's failure in one box, once the engine has finished reporting it.
  void TellLoginFailure();
  void ShowFailures();
  // Ends the upload list and aborts a transfer under way (Cancel and the close box).
  void StopSending();

  bool shown_ = false;        // the first show ran FormShow
  bool closing_ = false;
  bool startClicked_ = false;
  bool loggedIn_ = false;          // a log-in has completed
  bool everyFileArrived_ = false;  // Start sent every file given
  bool failedAfterLogIn_ = false;  // a listing or the connection failed after the log-in had completed
  std::string folderLine_;         // the folder line of the last log-in or folder change, before any failure

  // The first log-in and how it failed.
  struct TLoginFailure {
    FtpError code = errNone;
    std::string text;      // the engine's, which quotes the server's refusal
    bool closedByProxy = false;  // a reconnect given up after the proxy closed the connection before the server
  };
  TLoginFailure loginFailure_;       // the last error of the first log-in
  bool loginFailureDue_ = false;     // TellLoginFailure is queued
  bool loginFailureTold_ = false;
};

// The main window while the program runs; none once it has been freed.
extern TfrmSentToMain* frmSentToMain;
// Whether the run did what it was started for, as the main window found when it closed: every file given
// arrived (with none given: the log-in completed and nothing failed after it, no listing and no reconnect).
// Starts false.
extern bool RunSucceeded;

} // namespace ferrowyn
