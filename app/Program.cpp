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
  delete frmSentToMain;  // when the loop ended before the window's deferred deletion ran
  delete frmCrossServersScript;
  PortArgument.clear();
  if (frmSendToSplash) {
    SplashShowing = false;
    delete frmSendToSplash;
    frmSendToSplash = nullptr;
  }
  FreeFavoritesList();
  EndSettings();
}

} // namespace ferrowyn
