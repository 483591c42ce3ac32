#pragma once
// The program's settings: the settings variables other parts read, and the settings object that loads
// them once per run from the profile's key of the settings store, shared with the other programs of the
// product family.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace ferrowyn {

class TzqRas;

// --- Settings variables (program-wide, user-interface thread only) ---
extern std::vector<std::string> AsciiFileTypes;  // lines of "|"-separated extensions sent as ASCII
extern std::unique_ptr<TzqRas> RasDialer;        // the dial-up component, made at program start
extern bool DialUpEnabled;
extern std::string DialEntry;                    // phone-book entry to dial
extern std::string DialUser;
extern std::string DialPass;
extern bool PassiveMode;
extern bool ConfirmOverwrites;
extern bool ProxyEnabled;
extern std::string ProfilePath;
extern std::string ProxyUser;
extern std::string ProxyPass;
extern std::string ProxyHost;
extern int32_t ProxyPortNumber;
extern uint8_t ProxyKind;                        // the family's firewall numbering, 0 to 4
extern bool ProxyAuthEnabled;
// Case rules for remote names; nothing in the program sets them.
extern bool LowerCaseFiles, LowerCaseFolders, UpperCaseFiles, UpperCaseFolders;

// Key path of the settings under a root of the store; a profile's key is this + "\" + profile name.
extern std::string RegistryRoot;
// The program folder + "/Profiles", set at program start.
extern std::string ProfilesDir;
// ProfilesDir + "/" + the profile name, set by the settings object.
extern std::string ProfileFolder;

// "TimeOutValue" when the store holds none: seconds the program waits for a peer.
constexpr int32_t DefaultTimeOutValue = 60;

// The settings object of one profile: "TimeOutValue", and the values of its key that no part of the program
// acts on, kept here so that they are saved as they were.
class TAppOptions {
public:
  // Makes the profile folders, sets the defaults and loads the profile's key ("Default" for "").
  // Raises EInOutError when a folder cannot be made, and the store's error when the key can be written
  // under neither root.
  explicit TAppOptions(const std::string& profileName);
  TAppOptions(const TAppOptions&) = delete;
  TAppOptions& operator=(const TAppOptions&) = delete;

  // Writes all 35 values into the profile's key; the store's error passes to the caller, and values
  // written before it stay written.
  void SaveToRegistry();

  std::string ProfileName;
  int32_t TimeOutValue = 0;  // seconds the program waits for a peer; the list view takes 1 to 3,600
  bool SynchColors = false, MultiUser = false, Installed = false, AutoExpand = false, DisplayFTPMessage = false;
  std::string LogFilename;
  int32_t MaxLogSize = 0;
  std::string EmailAddress;
  bool AutoReconnect = false, AutoResume = false, CheckForUpgrades = false;
  TDateTime LastUpgradeCheck = 0;
  bool CacheDirectories = false, SkipSplashScreen = false, DblClickTransfers = false;
  std::vector<std::string> FileRenaming;
  bool KeepConnections = false;
  uint8_t CaseAdjustment = 0;  // 0 to 2
  std::string DefaultViewer;

private:
  void SetDefaults();
  // Reads every value, each on its own; false when any was missing, mistyped or could not be written back.
  bool LoadFromRegistry();
};

// The settings object, or none.
extern std::unique_ptr<TAppOptions> AppOptions;

// Makes AppOptions for the profile, once per run; an error leaves AppOptions none.
void InitAppOptions(const std::string& profileName);
// Offers to hang up a connection this run dialled, then frees AppOptions. The settings are not saved.
void FreeAppOptions();

// Program start: the settings variables at their start values, the dial-up component made (which reads
// the phone book) and ProfilesDir set. Program end: the component released and the variables emptied.
void StartSettings();
// The key of stored passwords from the configuration ($FERROWYN_STORED_PASSWORD_KEY), else the default.
void LoadStoredPasswordKey();
void EndSettings();

} // namespace ferrowyn
