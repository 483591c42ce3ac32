/*
 * Builds the frameless, always-on-top splash and tracks it through two globals: ShowSplash creates
 * it, sets SplashShowing and paints it at once; CloseSplash stops the busy bar, closes it and
 * clears the pointer, and the destructor clears it too when the window is freed another way.
 */
#include "app/SendToSplash.h"

#include <QCloseEvent>
#include <QFrame>

#include "app/BusyBar.h"
#include "app/FillLabel.h"
#include "app/FontScale.h"
#include "app/Screen.h"
#include "platform/EventLoop.h"

namespace ferrowyn {

TfrmSendToSplash* frmSendToSplash = nullptr;
bool SplashShowing = false;

TfrmSendToSplash::TfrmSendToSplash()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmSendToSplash");
  // Closing frees the window; the destructor then clears frmSendToSplash if it still points here.
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  auto* bevel = new QFrame(this);
  bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);

  LMDLabelFill1 = new TFillLabel("Opening FTP location...", this);
  LMDLabelFill1->setObjectName("LMDLabelFill1");
  QFont captionFont("Arial");
  captionFont.setPixelSize(16);
  captionFont.setBold(true);
  LMDLabelFill1->setFont(captionFont);
  QPalette red = LMDLabelFill1->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  LMDLabelFill1->setPalette(red);

  rwBusy = new TBusyBar(this);
  rwBusy->setObjectName("rwBusy");

  const TFontScale scale = PlaceScaled(font(), {{bevel, {0, 0, 191, 50}, false},
                                                {LMDLabelFill1, {7, 15, 181, 23}},
                                                {rwBusy, {0, 50, 191, 12}, false}});
  // The fixed size uses the same font scale as the children's design rectangles, from 191 by 62.
  setFixedSize(scale.Size(191, 62));
  rwBusy->SetColors(palette().color(QPalette::Button), palette().color(QPalette::Dark));
}

TfrmSendToSplash::~TfrmSendToSplash() {
  if (frmSendToSplash == this) frmSendToSplash = nullptr;
}

void TfrmSendToSplash::showEvent(QShowEvent* event) {
  CentreOnScreen(*this);
  rwBusy->SetActive(true);
  QWidget::showEvent(event);
}

void TfrmSendToSplash::closeEvent(QCloseEvent* event) {
  rwBusy->SetActive(false);
  QWidget::closeEvent(event);
}

void ShowSplash() {
  SplashShowing = true;
  frmSendToSplash = new TfrmSendToSplash;
  frmSendToSplash->show();
  // repaint draws at once, and ProcessMessages then runs pending events so the splash is on screen
  // before StartProgram's later steps.
  frmSendToSplash->repaint();
  ProcessMessages();
}

void CloseSplash() {
  // SplashShowing turns every later call into a no-op, even once the window has been freed.
  if (!SplashShowing) return;
  SplashShowing = false;
  if (frmSendToSplash) {
    frmSendToSplash->rwBusy->SetActive(false);
    frmSendToSplash->hide();
    frmSendToSplash->close();  // frees itself once control is back in the event loop
  }
  frmSendToSplash = nullptr;
}

} // namespace ferrowyn
