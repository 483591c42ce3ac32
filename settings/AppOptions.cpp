#include "settings/AppOptions.h"

#include <cmath>
#include <variant>

#include "listing/Scrambler.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "platform/RemoteAccess.h"
#include "platform/Text.h"
#include "settings/DialPrompts.h"
#include "settings/zqRasCmp.h"

namespace ferrowyn {

std::vector<std::string> AsciiFileTypes;
std::unique_ptr<TzqRas> RasDialer;
bool DialUpEnabled = false;
std::string DialEntry, DialUser, DialPass;
bool PassiveMode = false;
bool ConfirmOverwrites = false;
bool ProxyEnabled = false;
std::string ProfilePath;
std::string ProxyUser, ProxyPass, ProxyHost;
int32_t ProxyPortNumber = 0;
uint8_t ProxyKind = 0;
bool ProxyAuthEnabled = false;
bool LowerCaseFiles = false, LowerCaseFolders = false, UpperCaseFiles = false, UpperCaseFolders = false;

std::string RegistryRoot = "\\Software\\Quillmere Ltd\\Portulan";
std::string ProfilesDir;
std::string ProfileFolder;

std::unique_ptr<TAppOptions> AppOptions;

namespace {

// How a value is kept in the store.
enum class TValueKind {
  Boolean,    // DWORD 0 or 1; any non-zero reads as true
  Integer,    // DWORD
  Choice,     // DWORD taken only from 0 to HighestChoice; any other number keeps the default
  Text,       // string
  Scrambled,  // string holding the scrambled text
  DateTime,   // 8-byte binary, a little-endian double
  Lines,      // string, every line followed by CR LF
};

struct TStoredValue {
  const char* Name;
  TValueKind Kind;
  std::variant<bool*, int32_t*, uint8_t*, std::string*, TDateTime*, std::vector<std::string>*> Target;
  uint8_t HighestChoice = 0;
};

// The family numbers five firewall kinds; profile values go up to 2.
constexpr uint8_t kHighestProxyKind = 4;
constexpr uint8_t kHighestCaseAdjustment = 2;

const char* const kProfilePathName = "Profile Path";

// The store reads a value as the type it was written with; these read it back into its target.
bool ReadValue(const TRegistry& key, const TStoredValue& value) {
  try {
    // A missing text would read as "": it keeps its default instead, and the key is completed.
    const bool text = value.Kind == TValueKind::Text || value.Kind == TValueKind::Scrambled || value.Kind == TValueKind::Lines;
    if (text && !key.ValueExists(value.Name)) return false;
    switch (value.Kind) {
      case TValueKind::Boolean: *std::get<bool*>(value.Target) = key.ReadBool(value.Name); break;
      case TValueKind::Integer: *std::get<int32_t*>(value.Target) = key.ReadInteger(value.Name); break;
      case TValueKind::Choice: {
        const int32_t number = key.ReadInteger(value.Name);
        if (number >= 0 && number <= value.HighestChoice) *std::get<uint8_t*>(value.Target) = static_cast<uint8_t>(number);
        break;
      }
      case TValueKind::Text: *std::get<std::string*>(value.Target) = key.ReadString(value.Name); break;
      case TValueKind::Scrambled:
        *std::get<std::string*>(value.Target) = UnscrambleStr(key.ReadString(value.Name), StoredPasswordKey());
        break;
      case TValueKind::DateTime: {
        const TDateTime stamp = key.ReadDateTime(value.Name);
        if (!std::isfinite(stamp)) return false;
        *std::get<TDateTime*>(value.Target) = stamp;
        break;
      }
      case TValueKind::Lines:
        *std::get<std::vector<std::string>*>(value.Target) = SplitLines(key.ReadString(value.Name));
        break;
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void WriteValue(TRegistry& key, const TStoredValue& value) {
  switch (value.Kind) {
    case TValueKind::Boolean: key.WriteBool(value.Name, *std::get<bool*>(value.Target)); break;
    case TValueKind::Integer: key.WriteInteger(value.Name, *std::get<int32_t*>(value.Target)); break;
    case TValueKind::Choice: {
      const uint8_t number = *std::get<uint8_t*>(value.Target);
      if (number <= value.HighestChoice) key.WriteInteger(value.Name, number);
      break;
    }
    case TValueKind::Text: key.WriteString(value.Name, *std::get<std::string*>(value.Target)); break;
    case TValueKind::Scrambled:
      key.WriteString(value.Name, ScrambleStr(*std::get<std::string*>(value.Target), StoredPasswordKey()));
      break;
    case TValueKind::DateTime: key.WriteDateTime(value.Name, *std::get<TDateTime*>(value.Target)); break;
    case TValueKind::Lines: {
      std::string text;
      for (const std::string& line : *std::get<std::vector<std::string>*>(value.Target)) text += line + "\r\n";
      key.WriteString(value.Name, text);
      break;
    }
  }
}

// The settings key of a profile, under the machine root when it can be written there, else under the
// user's own root.
bool OpenSettingsKey(TRegistry& key, const std::string& path) {
  key.RootKey = TRegistryRoot::HKEY_LOCAL_MACHINE;
  if (key.OpenKey(path, true)) return true;
  key.RootKey = TRegistryRoot::HKEY_CURRENT_USER;
  return key.OpenKey(path, true);
}

std::string SettingsKeyPath(const std::string& profileName) { return RegistryRoot + "\\" + profileName; }

// Path itself when its folder exists, else its last part in the program folder.
std::string InExistingFolder(const std::string& path) {
  if (DirectoryExists(ExtractProgramDir(path))) return path;
  return IncludeTrailingPathDelimiter(ProgramFolder()) + ExtractLocalName(path);
}

std::string DefaultLogFilename() {
  return IncludeTrailingPathDelimiter(ProgramFolder()) + "Data/" +
         ChangeFileExt(ExtractLocalName(ProgramFilePath()), ".ftp.log");
}

} // namespace

// The 35 values of a profile's key in the order they are written: "LogFilename" right after
// "DisplayFTPMessage", "Profile Path" last. Each value is read on its own, so reading follows it too.
static std::vector<TStoredValue> StoredValuesOf(TAppOptions& o) {
  using K = TValueKind;
  return {
      {"Passive", K::Boolean, &PassiveMode},
      {"Proxy", K::Boolean, &ProxyEnabled},
      {"ProxyHost", K::Text, &ProxyHost},
      {"ProxyPort", K::Integer, &ProxyPortNumber},
      {"ProxyType", K::Choice, &ProxyKind, kHighestProxyKind},
      {"ProxyAuth", K::Boolean, &ProxyAuthEnabled},
      {"ProxyUser", K::Scrambled, &ProxyUser},
      {"ProxyPass", K::Scrambled, &ProxyPass},
      {"TimeOutValue", K::Integer, &o.TimeOutValue},
      {"AutoDial", K::Boolean, &DialUpEnabled},
      {"DialEntry", K::Text, &DialEntry},
      {"DialUser", K::Text, &DialUser},
      {"DialPass", K::Scrambled, &DialPass},
      {"SynchColors", K::Boolean, &o.SynchColors},
      {"MultiUser", K::Boolean, &o.MultiUser},
      {"Installed", K::Boolean, &o.Installed},
      {"AutoExpand", K::Boolean, &o.AutoExpand},
      {"DisplayFTPMessage", K::Boolean, &o.DisplayFTPMessage},
      {"LogFilename", K::Text, &o.LogFilename},
      {"MaxLogSize", K::Integer, &o.MaxLogSize},
      {"EmailAddress", K::Text, &o.EmailAddress},
      {"AutoReconnect", K::Boolean, &o.AutoReconnect},
      {"AutoResume", K::Boolean, &o.AutoResume},
      {"CheckForUpgrades", K::Boolean, &o.CheckForUpgrades},
      {"LastUpgradeCheck", K::DateTime, &o.LastUpgradeCheck},
      {"ConfirmOverwrites", K::Boolean, &ConfirmOverwrites},
      {"Cache Directories", K::Boolean, &o.CacheDirectories},
      {"Skip SplashScreen", K::Boolean, &o.SkipSplashScreen},
      {"DblClick Transfers", K::Boolean, &o.DblClickTransfers},
      {"ASCII filetypes", K::Lines, &AsciiFileTypes},
      {"File Renaming", K::Lines, &o.FileRenaming},
      {"Keep Connections", K::Boolean, &o.KeepConnections},
      {"CaseAdjustment", K::Choice, &o.CaseAdjustment, kHighestCaseAdjustment},
      {"Default Viewer", K::Text, &o.DefaultViewer},
      {kProfilePathName, K::Text, &ProfilePath},
  };
}

TAppOptions::TAppOptions(const std::string& profileName) : ProfileName(profileName.empty() ? "Default" : profileName) {
  EnsureDirectory(ProfilesDir);
  ProfileFolder = ProfilesDir + "/" + ProfileName;
  EnsureDirectory(ProfileFolder);
  SetDefaults();
  if (LoadFromRegistry()) return;
  // Missing or mistyped values are written back with their defaults, the others as they were read.
  try {
    SaveToRegistry();
  } catch (const Exception&) {
    SaveToRegistry();
  }
}

void TAppOptions::SetDefaults() {
  PassiveMode = true;
  ProxyEnabled = false;
  ProxyHost.clear();
  ProxyPortNumber = 21;
  ProxyKind = 0;
  ProxyAuthEnabled = false;
  ProxyUser.clear();
  ProxyPass.clear();
  TimeOutValue = DefaultTimeOutValue;
  DialUpEnabled = false;
  DialEntry.clear();
  DialUser.clear();
  DialPass.clear();
  SynchColors = true;
  MultiUser = false;
  Installed = false;
  AutoExpand = true;
  DisplayFTPMessage = true;
  MaxLogSize = 100;
  EmailAddress.clear();
  AutoReconnect = true;
  AutoResume = true;
  CheckForUpgrades = true;
  LastUpgradeCheck = Now();
  CacheDirectories = true;
  SkipSplashScreen = false;
  DblClickTransfers = true;
  FileRenaming.clear();
  KeepConnections = true;
  CaseAdjustment = 0;
  DefaultViewer = "NotePad.exe";
  ProfilePath = ProfileFolder;
  LogFilename = DefaultLogFilename();
}

bool TAppOptions::LoadFromRegistry() {
  TRegistry key;
  bool complete = OpenSettingsKey(key, SettingsKeyPath(ProfileName));
  for (const TStoredValue& value : StoredValuesOf(*this))
    if (!ReadValue(key, value)) complete = false;
  if (Trim(ProfilePath).empty()) {
    ProfilePath = ProfileFolder;
    try {
      key.WriteString(kProfilePathName, ProfileFolder);
    } catch (const Exception&) {
      complete = false;
    }
  }
  ProfilePath = InExistingFolder(ProfilePath);
  // An empty name has no folder either, and would become the program folder itself.
  LogFilename = Trim(LogFilename).empty() ? DefaultLogFilename() : InExistingFolder(LogFilename);
  return complete;
}

void TAppOptions::SaveToRegistry() {
  TRegistry key;
  const std::string path = SettingsKeyPath(ProfileName);
  if (!OpenSettingsKey(key, path)) throw ERegistryException("Cannot open the settings key \"" + path + "\" for writing");
  for (const TStoredValue& value : StoredValuesOf(*this)) WriteValue(key, value);
}

void InitAppOptions(const std::string& profileName) {
  if (AppOptions) return;
  auto options = std::make_unique<TAppOptions>(profileName);
  if (Trim(options->LogFilename).empty()) options->LogFilename = DefaultLogFilename();
  AppOptions = std::move(options);
}

void FreeAppOptions() {
  // The program must be able to close even when the connection test fails.
  try {
    ConfirmHangUp();
  } catch (const std::exception& error) {
    ReportException(error.what());
  }
  AppOptions.reset();
}

void LoadStoredPasswordKey() {
  if (const std::string key = EnvironmentVariable("FERROWYN_STORED_PASSWORD_KEY"); !key.empty())
    SetStoredPasswordKey(key);
}

void StartSettings() {
  LoadStoredPasswordKey();
  try {
    if (auto configured = RemoteAccessFromConfiguration()) SetRemoteAccessService(std::move(configured));
  } catch (const std::exception& error) {
    ReportException(error.what());  // dial-up stays without a phone book
  }
  AsciiFileTypes.clear();
  RasDialer = std::make_unique<TzqRas>(nullptr);
  RasDialer->ForceService = false;
  RasDialer->MinimizeAtConnect = false;
  ProfilesDir = IncludeTrailingPathDelimiter(ProgramFolder()) + "Profiles";
}

void EndSettings() {
  RasDialer.reset();
  AsciiFileTypes.clear();
  for (std::string* text : {&DialEntry, &DialUser, &DialPass, &ProfilePath, &ProxyUser, &ProxyPass, &ProxyHost,
                            &ProfilesDir, &ProfileFolder})
    text->clear();
}

} // namespace ferrowyn
