#include "settings/DialPrompts.h"

#include <string>

#include "platform/Errors.h"
#include "platform/MessageDialog.h"
#include "settings/AppOptions.h"
#include "settings/zqRasCmp.h"

namespace ferrowyn {

bool DialledHere = false;

void ConfirmDialUp() {
  // Dial-up switched off asks the dial-up service nothing, so its failures cannot reach the user.
  if (!RasDialer || !RasDialer->HasEntries() || !DialUpEnabled || RasDialer->IsConnected()) return;
  const std::string question =
      "You are not connected to the Internet.\r\rDo you want to connect to \"" + DialEntry + "\" ?";
  if (MessageDlg(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes) return;
  RasDialer->RemovePassword = false;
  RasDialer->ForceService = false;
  RasDialer->SetService(DialEntry);
  RasDialer->LoadDialParams(DialEntry);
  RasDialer->UserName = DialUser;
  RasDialer->Password = DialPass;
  RasDialer->Dial();
  if (!RasDialer->IsConnected()) throw Exception("Unable to connect to \"" + DialEntry + "\".");
  // A link that came up by other means before the dial is not this run's to hang up.
  if (RasDialer->Dialed) DialledHere = true;
}

void ConfirmHangUp() {
  if (!DialledHere || !RasDialer || !RasDialer->HasEntries() || !DialUpEnabled) return;
  if (!RasDialer->DialledConnectionActive()) return;
  const std::string question = "Do you want to close the connection to \"" + DialEntry + "\" ?";
  if (MessageDlg(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) RasDialer->HangUp();
}

} // namespace ferrowyn
