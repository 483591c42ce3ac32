#pragma once
// The dialog the engine asks when its control connection broke and its retry budget is used up.
#include <QDialog>

#include "engine/DisconnectMessage.h"

class QSpinBox;

namespace ferrowyn {

class TfrmDisconnectMessage : public QDialog {
public:
  explicit TfrmDisconnectMessage(QWidget* parent = nullptr);
  // "Maximum retry count:", 1 to 100.
  int32_t Count() const;
  QSpinBox* edtReconnCount = nullptr;

private:
  void showEvent(QShowEvent* event) override;
};

// The question as the program asks it: the dialog above, modal; a program that is quitting answers
// Cancel without asking. Tests install their own answer.
TDisconnectDialog& DisconnectDialogService();
TDisconnectChoice AskDisconnectDialog(TMFtp& sender);

} // namespace ferrowyn
