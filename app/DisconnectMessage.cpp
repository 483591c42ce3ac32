/*
 * Builds the modal dialog that asks whether to retry a broken connection and how many times, with
 * the count kept between 1 and 100 by a spin box. Widgets are placed at fixed design coordinates
 * that PlaceScaled scales to the font, and the dialog gets a fixed size from the same scale.
 * AskDisconnectDialog shows the dialog and turns the choice into a TDisconnectChoice.
 * DisconnectDialogService holds the function that callers use, which starts as AskDisconnectDialog
 * and can be replaced.
 */
#include "app/DisconnectMessage.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include "app/FontScale.h"
#include "app/Screen.h"
#include "platform/EventLoop.h"

namespace ferrowyn {

namespace {

QFrame* Separator(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

} // namespace

TfrmDisconnectMessage::TfrmDisconnectMessage(QWidget* parent) : QDialog(parent) {
  setObjectName("frmDisconnectMessage");
  setWindowTitle(DisconnectCaption);

  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  image->setScaledContents(true);

  auto* text = new QLabel(DisconnectMessageText, this);
  text->setObjectName("Label1");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* topLine = Separator(this, "Bevel1");
  auto* countLabel = new QLabel(DisconnectCountLabel, this);
  countLabel->setObjectName("Label2");

  // The count changes only through the arrows (or the arrow keys), so it stays within 1 to 100.
  edtReconnCount = new QSpinBox(this);
  edtReconnCount->setObjectName("edtReconnCount");
  edtReconnCount->setRange(DisconnectCountMin, DisconnectCountMax);
  edtReconnCount->setValue(DisconnectCountDefault);
  edtReconnCount->setWrapping(false);
  // Making the inner line edit read-only stops typed text from reaching values outside the range.
  if (auto* edit = edtReconnCount->findChild<QLineEdit*>()) edit->setReadOnly(true);
  auto* bottomLine = Separator(this, "Bevel2");

  auto* retry = new QPushButton("&Retry", this);
  retry->setObjectName("BitBtn1");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("BitBtn2");

  // The count's label ends 6 pixels before the count; the count is its edit box and arrows together.
  const TFontScale scale = PlaceScaled(font(), {{image, {16, 20, 25, 25}, false},
                                                {text, {63, 23, 222, 79}},
                                                {topLine, {7, 115, 313, 2}, false},
                                                {countLabel, {12, 134, 107, 13}},
                                                {edtReconnCount, {125, 131, 49, 21}},
                                                {bottomLine, {7, 164, 313, 2}, false},
                                                {retry, {8, 177, 75, 25}},
                                                {cancel, {244, 177, 75, 25}}});
  // The design size of 330 by 207 is scaled with the widgets, so the fixed size still fits them at
  // larger fonts.
  setFixedSize(scale.Size(330, 207));
  // The pixmap is requested after placement, so it matches the label's scaled size.
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(image->size()));
  connect(retry, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  setTabOrder(retry, edtReconnCount);
  setTabOrder(edtReconnCount, cancel);
  // Enter chooses Retry.
  retry->setDefault(true);
  retry->setFocus();
}

int32_t TfrmDisconnectMessage::Count() const { return edtReconnCount->value(); }

void TfrmDisconnectMessage::showEvent(QShowEvent* event) {
  // The dialog is centred before the base class shows it.
  CentreOnScreen(*this);
  QDialog::showEvent(event);
}

TDisconnectChoice AskDisconnectDialog(TMFtp&) {
  // While quitting, the function returns a default-constructed choice and never builds the dialog.
  if (QuitRequested()) return {};
  TfrmDisconnectMessage dialog;
  TDisconnectChoice choice;
  choice.Retry = dialog.exec() == QDialog::Accepted;
  // The count is read whether the dialog was accepted or cancelled.
  choice.Count = dialog.Count();
  return choice;
}

TDisconnectDialog& DisconnectDialogService() {
  // The function-static is set on first use and returned by reference, so assigning to it changes
  // what every later caller gets.
  static TDisconnectDialog service = AskDisconnectDialog;
  return service;
}

} // namespace ferrowyn
