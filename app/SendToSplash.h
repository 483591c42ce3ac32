#pragma once
// The splash window shown while the site is opened: "Opening FTP location..." with a busy bar, on top
// of other windows, centred on the screen, closed once the first listing has been shown.
#include <QWidget>

namespace ferrowyn {

class TBusyBar;
class TFillLabel;

class TfrmSendToSplash : public QWidget {
public:
  TfrmSendToSplash();
  ~TfrmSendToSplash() override;
  TFillLabel* LMDLabelFill1 = nullptr;
  TBusyBar* rwBusy = nullptr;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

// The splash while it is open; none after CloseSplash or once it has been freed.
extern TfrmSendToSplash* frmSendToSplash;
extern bool SplashShowing;

// Shows the splash and paints it at once.
void ShowSplash();
// Closes the splash the first time; later calls do nothing.
void CloseSplash();

} // namespace ferrowyn
