#include "app/DisconnectMessage.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include "app/Screen.h"
#include "platform/EventLoop.h"

namespace ferrowyn {

namespace {

QFrame* Separator(QWidget* parent, int top) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(7, top, 313, 2);
  return line;
}

} // namespace

TfrmDisconnectMessage::TfrmDisconnectMessage(QWidget* parent) : QDialog(parent) {
  setObjectName("frmDisconnectMessage");
  setWindowTitle(DisconnectCaption);
  setFixedSize(330, 207);

  auto* image = new QLabel(this);
  image->setGeometry(16, 20, 25, 25);
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(25, 25));
  image->setScaledContents(true);

  auto* text = new QLabel(DisconnectMessageText, this);
  text->setObjectName("Label1");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  text->setGeometry(63, 23, 222, 79);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Separator(this, 115);
  auto* countLabel = new QLabel(DisconnectCountLabel, this);
  countLabel->move(12, 134);
  countLabel->adjustSize();

  // The count changes only through the arrows (or the arrow keys), so it stays within 1 to 100.
  edtReconnCount = new QSpinBox(this);
  edtReconnCount->setObjectName("edtReconnCount");
  edtReconnCount->setRange(DisconnectCountMin, DisconnectCountMax);
  edtReconnCount->setValue(DisconnectCountDefault);
  edtReconnCount->setWrapping(false);
  if (auto* edit = edtReconnCount->findChild<QLineEdit*>()) edit->setReadOnly(true);
  edtReconnCount->setGeometry(125, 131, 49, 21);
  Separator(this, 164);

  auto* retry = new QPushButton("&Retry", this);
  retry->setObjectName("BitBtn1");
  retry->setGeometry(8, 177, 75, 25);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("BitBtn2");
  cancel->setGeometry(244, 177, 75, 25);
  connect(retry, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  setTabOrder(retry, edtReconnCount);
  setTabOrder(edtReconnCount, cancel);
  retry->setDefault(true);
  retry->setFocus();
}

int32_t TfrmDisconnectMessage::Count() const { return edtReconnCount->value(); }

void TfrmDisconnectMessage::showEvent(QShowEvent* event) {
  CentreOnScreen(*this);
  QDialog::showEvent(event);
}

TDisconnectChoice AskDisconnectDialog(TMFtp&) {
  if (QuitRequested()) return {};
  TfrmDisconnectMessage dialog;
  TDisconnectChoice choice;
  choice.Retry = dialog.exec() == QDialog::Accepted;
  choice.Count = dialog.Count();
  return choice;
}

TDisconnectDialog& DisconnectDialogService() {
  static TDisconnectDialog service = AskDisconnectDialog;
  return service;
}

} // namespace ferrowyn
