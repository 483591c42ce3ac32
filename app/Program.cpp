#include "app/Program.h"

#include "app/CrossServersScript.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "engine/FtpCache.h"
#include "listing/ListingDates.h"
#include "platform/Application.h"
#include "settings/AppOptions.h"
#include "settings/GlobalApplication.h"

namespace ferrowyn {

TfrmSentToMain* StartProgram() {
  RunSucceeded = false;
  StartListingModule();
  InitCacheDir();
  StartSettings();
  CreateFavoritesList();
  ShowSplash();
  Application().Title = "Ferrowyn";
  frmSentToMain = new TfrmSentToMain;
  frmCrossServersScript = new TfrmCrossServersScript;  // never shown by the program
  frmSentToMain->show();
  return frmSentToMain;
}

void EndProgram() {
  // Each window clears its variable when it is freed: what Qt has already freed (it closes every window
  // when the loop quits, and the splash frees itself when closed) is not freed again.
  delete frmSentToMain;  // when the loop ended before the window's deferred deletion ran
  delete frmCrossServersScript;
  PortArgument.clear();
  SplashShowing = false;
  delete frmSendToSplash;
  FreeFavoritesList();
  EndSettings();
}

int ExitStatus() { return RunSucceeded ? 0 : 1; }

} // namespace ferrowyn
