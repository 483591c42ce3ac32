// The settings object against a settings store in temporary files: first run, fallback to the user's
// root, values of the wrong type, the family's own values kept, secrets, paths and the close.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/Scrambler.h"
#include "platform/Clock.h"
#include "platform/LocalFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "settings/AppOptions.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::ScopedEnvironment;
using Lines = std::vector<std::string>;

// The settings key path, opened the same way under either root by Key so tests can arrange and
// check stored values directly.
const std::string kKey = "\\Software\\Quillmere Ltd\\Portulan\\Default";

// The names of the 35 values in the order they are written.
const Lines kWriteOrder = {
    "Passive", "Proxy", "ProxyHost", "ProxyPort", "ProxyType", "ProxyAuth", "ProxyUser", "ProxyPass",
    "TimeOutValue", "AutoDial", "DialEntry", "DialUser", "DialPass", "SynchColors", "MultiUser", "Installed",
    "AutoExpand", "DisplayFTPMessage", "LogFilename", "MaxLogSize", "EmailAddress", "AutoReconnect",
    "AutoResume", "CheckForUpgrades", "LastUpgradeCheck", "ConfirmOverwrites", "Cache Directories",
    "Skip SplashScreen", "DblClick Transfers", "ASCII filetypes", "File Renaming", "Keep Connections",
    "CaseAdjustment", "Default Viewer", "Profile Path"};

// A program folder and both roots of the store in a temporary folder; the settings variables start
// afresh and are emptied afterwards.
class AppOptionsTest : public ::testing::Test {
protected:
  // The fixture members, including the environment overrides that point the program folder and
  // both store files into temporary folders, are built before this body runs, so StartSettings
  // already sees them.
  AppOptionsTest() {
    EnsureDirectory(home.PathOf("Data"));
    StartSettings();
  }
  // AppOptions is reset before EndSettings. The environment overrides and temporary folders are
  // destroyed after this body, in reverse order of declaration.
  ~AppOptionsTest() override {
    AppOptions.reset();
    EndSettings();
  }

  // A handle on the settings key of one root, for arranging and checking the stored values.
  static std::unique_ptr<TRegistry> Key(TRegistryRoot root) {
    auto key = std::make_unique<TRegistry>(root);
    EXPECT_TRUE(key->OpenKey(kKey, true));
    return key;
  }
  static std::unique_ptr<TRegistry> Machine() { return Key(TRegistryRoot::HKEY_LOCAL_MACHINE); }

  // Every value of the key with the values it should hold, all of a valid type.
  static void StoreAll(TRegistry& key) {
    // All 35 names are first written as integers, then the twelve text names are overwritten with
    // empty strings. The result is a key in which every value has a valid type.
    for (const std::string& name : kWriteOrder) key.WriteInteger(name, 0);
    for (const char* name : {"ProxyHost", "DialEntry", "DialUser", "EmailAddress", "Default Viewer", "Profile Path",
                             "LogFilename", "ASCII filetypes", "File Renaming", "ProxyUser", "ProxyPass", "DialPass"})
      key.WriteString(name, "");
    // Replaces the integer with a date written through WriteDateTime, which the first-run test
    // shows is stored with binary type.
    key.WriteDateTime("LastUpgradeCheck", 40000.5);
  }

  // The value names in the order the root's file holds them.
  static Lines NamesInFile(const std::string& path) {
    Lines names;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Only lines starting with a quote count as values. The name is the text up to the next quote,
    // so key header lines and the data after the name are skipped.
    while (std::getline(in, line))
      if (line.size() > 1 && line[0] == '"') names.push_back(line.substr(1, line.find('"', 1) - 1));
    return names;
  }

  testsupport::TempFolder home;
  testsupport::TempFolder store;
  ScopedEnvironment homeVariable{"FERROWYN_HOME", home.Path().c_str()};
  // Both file paths are declared before the overrides that take their c_str(). Members are built
  // in declaration order, so moving these lines below the overrides would hand them pointers into
  // unbuilt strings.
  const std::string machineFile = store.PathOf("machine.reg");
  const std::string userFile = store.PathOf("user/registry.reg");
  ScopedEnvironment machineVariable{"FERROWYN_REGISTRY_MACHINE", machineFile.c_str()};
  ScopedEnvironment userVariable{"FERROWYN_REGISTRY_USER", userFile.c_str()};
  const std::string profileFolder = home.PathOf("Profiles/Default");
};

TEST_F(AppOptionsTest, AFirstRunWritesEveryDefaultIntoTheMachineRoot) {
  // A fixed clock lets the written LastUpgradeCheck be compared exactly with Now().
  ScopedClock clock(EncodeDate(2026, 12, 16) + EncodeTime(15, 30, 0, 0));
  InitAppOptions("");
  ASSERT_TRUE(AppOptions);
  EXPECT_EQ(AppOptions->ProfileName, "Default");
  EXPECT_TRUE(DirectoryExists(profileFolder));
  EXPECT_EQ(ProfileFolder, profileFolder);
  // With no stored key, the empty profile name becomes Default and its folder is made. Every
  // default lands in the machine file in write order, and the user file is never created.
  EXPECT_EQ(NamesInFile(machineFile), kWriteOrder);
  EXPECT_FALSE(TLocalFile::Exists(userFile));

  auto key = Machine();
  EXPECT_EQ(key->GetDataType("Passive"), TRegDataType::rdInteger);
  EXPECT_EQ(key->ReadInteger("Passive"), 1);
  EXPECT_EQ(key->ReadInteger("ProxyPort"), 21);
  EXPECT_EQ(key->ReadInteger("TimeOutValue"), 60);
  EXPECT_EQ(key->ReadInteger("MaxLogSize"), 100);
  EXPECT_EQ(key->ReadInteger("Cache Directories"), 1);
  EXPECT_EQ(key->GetDataType("LastUpgradeCheck"), TRegDataType::rdBinary);
  EXPECT_EQ(key->ReadDateTime("LastUpgradeCheck"), Now());
  EXPECT_EQ(key->GetDataType("ASCII filetypes"), TRegDataType::rdString);
  EXPECT_EQ(key->ReadString("Default Viewer"), "NotePad.exe");
  EXPECT_EQ(key->ReadString("Profile Path"), profileFolder);
  // The default log file is the program file's name with its extension replaced by .ftp.log,
  // placed in the Data folder of the program folder.
  const std::string logFile = home.PathOf("Data/" + ChangeFileExt(ExtractLocalName(ProgramFilePath()), ".ftp.log"));
  EXPECT_EQ(key->ReadString("LogFilename"), logFile);

  EXPECT_TRUE(PassiveMode);
  EXPECT_EQ(ProxyPortNumber, 21);
  EXPECT_EQ(ProfilePath, profileFolder);
  EXPECT_EQ(AppOptions->LogFilename, logFile);
  EXPECT_EQ(AppOptions->DefaultViewer, "NotePad.exe");
  EXPECT_TRUE(AppOptions->FileRenaming.empty());
}

TEST_F(AppOptionsTest, WithoutAWritableMachineRootTheUsersOwnRootIsUsed) {
  // A plain file stands where the machine file's folder would have to be, so the machine root
  // cannot be written and the defaults go to the user root's file instead.
  testsupport::WriteFileBytes(store.PathOf("not-a-folder"), "x");
  ScopedEnvironment unwritable{"FERROWYN_REGISTRY_MACHINE", store.PathOf("not-a-folder/machine.reg").c_str()};
  InitAppOptions("Default");
  ASSERT_TRUE(AppOptions);
  EXPECT_EQ(NamesInFile(userFile), kWriteOrder);
  EXPECT_EQ(Key(TRegistryRoot::HKEY_CURRENT_USER)->ReadString("Default Viewer"), "NotePad.exe");
}

TEST_F(AppOptionsTest, NeitherRootWritableLeavesNoSettingsObject) {
  testsupport::WriteFileBytes(store.PathOf("not-a-folder"), "x");
  ScopedEnvironment noMachine{"FERROWYN_REGISTRY_MACHINE", store.PathOf("not-a-folder/machine.reg").c_str()};
  ScopedEnvironment noUser{"FERROWYN_REGISTRY_USER", store.PathOf("not-a-folder/user.reg").c_str()};
  // With neither root writable, InitAppOptions throws ERegistryException and AppOptions stays
  // empty rather than holding a half-built object.
  EXPECT_THROW(InitAppOptions("Default"), ERegistryException);
  EXPECT_FALSE(AppOptions);
}

// TimeOutValue is stored as a string, though it is an integer value, so it falls back to 60 and is
// rewritten as an integer. The values around it, including a scrambled ProxyUser, are read as
// stored.
TEST_F(AppOptionsTest, AMistypedValueGetsItsDefaultAndEveryOtherValueIsKept) {
  {
    auto key = Machine();
    StoreAll(*key);
    key->WriteInteger("Passive", 5);  // any non-zero number is true, written back as 1
    key->WriteExpandString("ProxyHost", "%TEMP%x");
    key->WriteInteger("ProxyPort", 8021);
    key->WriteInteger("ProxyType", 4);
    key->WriteString("ProxyUser", ScrambleStr("proxy user", StoredPasswordKey()));
    key->WriteString("TimeOutValue", "90");  // mistyped, in the middle of the key
    key->WriteInteger("AutoDial", 1);
    key->WriteString("DialEntry", "Office");
    key->WriteInteger("MaxLogSize", 7);
    key->WriteString("ASCII filetypes", "a\r\nb\rc\nd");
    key->WriteInteger("CaseAdjustment", 7);
    key->WriteString("Default Viewer", "view");
    key->DeleteValue("LogFilename");  // a missing text takes its default, not ""
  }
  InitAppOptions("Default");
  ASSERT_TRUE(AppOptions);
  EXPECT_TRUE(PassiveMode);
  EXPECT_EQ(ProxyHost, "%TEMP%x");
  EXPECT_EQ(ProxyPortNumber, 8021);
  EXPECT_EQ(ProxyKind, 4);
  EXPECT_EQ(ProxyUser, "proxy user");
  EXPECT_EQ(AppOptions->TimeOutValue, 60);
  EXPECT_TRUE(DialUpEnabled);
  EXPECT_EQ(DialEntry, "Office");
  EXPECT_EQ(AppOptions->MaxLogSize, 7);
  EXPECT_EQ(AsciiFileTypes, (Lines{"a", "b", "c", "d"}));
  // CaseAdjustment stored as 7 comes back as 0, both in memory and in the key below.
  EXPECT_EQ(AppOptions->CaseAdjustment, 0);
  EXPECT_EQ(AppOptions->DefaultViewer, "view");
  const std::string logFile = home.PathOf("Data/" + ChangeFileExt(ExtractLocalName(ProgramFilePath()), ".ftp.log"));
  EXPECT_EQ(AppOptions->LogFilename, logFile);

  auto key = Machine();
  EXPECT_EQ(key->ReadInteger("Passive"), 1);
  EXPECT_EQ(key->GetDataType("TimeOutValue"), TRegDataType::rdInteger);
  EXPECT_EQ(key->ReadInteger("TimeOutValue"), 60);
  EXPECT_EQ(key->ReadString("ProxyHost"), "%TEMP%x");  // now a plain string, never expanded
  EXPECT_EQ(key->ReadInteger("ProxyPort"), 8021);
  EXPECT_EQ(key->ReadInteger("ProxyType"), 4);
  EXPECT_EQ(UnscrambleStr(key->ReadString("ProxyUser"), StoredPasswordKey()), "proxy user");
  EXPECT_EQ(key->ReadString("DialEntry"), "Office");
  // The list is written back with CRLF after every line, the last one included, whatever line ends
  // were stored.
  EXPECT_EQ(key->ReadString("ASCII filetypes"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(key->ReadInteger("CaseAdjustment"), 0);
  EXPECT_EQ(key->ReadString("Default Viewer"), "view");
  EXPECT_EQ(key->ReadString("LogFilename"), logFile);
}

// Each case stores a valid key and then breaks one value: a wrong type, binary data that is not a
// date, a NaN date, binary text, or a deleted value. That one value must be rewritten with its
// default type, while the others stay as stored.
TEST_F(AppOptionsTest, ValuesThatFailToReadAreWrittenBackWithTheirDefaults) {
  const struct {
    const char* name;
    void (*store)(TRegistry&, const char*);
    TRegDataType writtenBack;
  } cases[] = {
      {"ProxyHost", [](TRegistry& key, const char* name) { key.WriteInteger(name, 3); }, TRegDataType::rdString},
      {"Proxy", [](TRegistry& key, const char* name) { key.WriteString(name, "1"); }, TRegDataType::rdInteger},
      {"LastUpgradeCheck", [](TRegistry& key, const char* name) { key.WriteBinaryData(name, "1234"); },
       TRegDataType::rdBinary},
      {"LastUpgradeCheck", [](TRegistry& key, const char* name) { key.WriteDateTime(name, std::nan("")); },
       TRegDataType::rdBinary},
      {"File Renaming", [](TRegistry& key, const char* name) { key.WriteBinaryData(name, "ab"); },
       TRegDataType::rdString},
      {"Keep Connections", [](TRegistry& key, const char* name) { key.DeleteValue(name); }, TRegDataType::rdInteger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // InitAppOptions loads only once per run, as SettingsLoadOncePerRun shows, so without this
    // reset later rounds would never read their broken value.
    AppOptions.reset();
    {
      auto key = Machine();
      StoreAll(*key);
      c.store(*key, c.name);
    }
    InitAppOptions("Default");
    ASSERT_TRUE(AppOptions);
    auto key = Machine();
    EXPECT_EQ(key->ReadInteger("Passive"), 0);  // stored values stay as they were
    EXPECT_EQ(key->GetDataType(c.name), c.writtenBack);
    if (c.writtenBack == TRegDataType::rdBinary) {
      // A rewritten date must be finite, so a stored NaN is replaced rather than kept.
      EXPECT_TRUE(std::isfinite(key->ReadDateTime(c.name)));
    }
  }
  // Keep Connections was deleted in the last round and comes back as 1, not the 0 that StoreAll
  // wrote.
  EXPECT_EQ(Machine()->ReadInteger("Keep Connections"), 1);
}

TEST_F(AppOptionsTest, SecretsComeBackWhole) {
  // A secret whose scrambled form holds a NUL byte must not be cut there.
  std::string withNul;
  // Tries two bytes after "p" until the scrambled form holds a NUL, so the round trip is checked
  // with an embedded zero that really occurs. The ASSERT stops the test if no such secret is
  // found.
  for (int c = 1; c < 256 && withNul.empty(); ++c)
    for (int d = 1; d < 256 && withNul.empty(); ++d) {
      const std::string candidate = {'p', static_cast<char>(c), static_cast<char>(d)};
      if (ScrambleStr(candidate, StoredPasswordKey()).find('\0') != std::string::npos) withNul = candidate;
    }
  ASSERT_FALSE(withNul.empty());
  InitAppOptions("Default");
  ProxyUser = "us\xE9r\r\nname";
  ProxyPass = withNul;
  DialPass = "\xFF\x01 pass";
  AppOptions->SaveToRegistry();
  EXPECT_EQ(testsupport::ReadFileBytes(machineFile).find("pass"), std::string::npos);  // stored scrambled
  AppOptions.reset();
  // The globals are cleared before the second load, so the checks below can only pass if the
  // values were read back from the file.
  ProxyUser = ProxyPass = DialPass = "";
  InitAppOptions("Default");
  EXPECT_EQ(ProxyUser, "us\xE9r\r\nname");
  EXPECT_EQ(ProxyPass, withNul);
  EXPECT_EQ(DialPass, "\xFF\x01 pass");
}

// A blank Profile Path falls back to the profile folder and is written back. A log path whose
// folder is missing keeps its file name but moves into the program folder in memory only.
TEST_F(AppOptionsTest, StoredPathsWhoseFolderIsGoneMoveIntoTheProgramFolder) {
  {
    auto key = Machine();
    StoreAll(*key);
    key->WriteString("Profile Path", "   ");
    key->WriteString("LogFilename", "/gone/away/send.log");
  }
  InitAppOptions("Default");
  EXPECT_EQ(ProfilePath, profileFolder);
  EXPECT_EQ(Machine()->ReadString("Profile Path"), profileFolder);  // written back at once
  EXPECT_EQ(AppOptions->LogFilename, home.PathOf("send.log"));
  EXPECT_EQ(Machine()->ReadString("LogFilename"), "/gone/away/send.log");  // the key keeps its text

  AppOptions.reset();
  Machine()->WriteString("Profile Path", "/gone/Custom");
  InitAppOptions("Default");
  // A profile path whose folder is missing keeps its last part under the program folder. Unlike
  // the blank case, the key keeps the stored text.
  EXPECT_EQ(ProfilePath, home.PathOf("Custom"));
  EXPECT_EQ(Machine()->ReadString("Profile Path"), "/gone/Custom");
}

TEST_F(AppOptionsTest, AnEmptyOrBlankStoredLogFileNameGetsTheDefaultAsOnAFirstRun) {
  const std::string logFile = home.PathOf("Data/" + ChangeFileExt(ExtractLocalName(ProgramFilePath()), ".ftp.log"));
  // Empty, blank and tab-only names are all treated like a missing value. AppOptions is reset
  // after each round so the next round loads again.
  for (const char* stored : {"", "   ", "\t"}) {
    SCOPED_TRACE(std::string("\"") + stored + "\"");
    {
      auto key = Machine();
      StoreAll(*key);
      key->WriteString("LogFilename", stored);
    }
    InitAppOptions("Default");
    ASSERT_TRUE(AppOptions);
    EXPECT_EQ(AppOptions->LogFilename, logFile);
    AppOptions.reset();
  }
}

// Dotfile managers put the settings file in place as a link to their own copy.
TEST_F(AppOptionsTest, ASettingsFileThatIsALinkLoadsAndStaysALink) {
  // The key is written straight to the target file through a scoped override, and then machineFile
  // is made a symbolic link to it. Loading must follow the link.
  const std::string target = store.PathOf("dotfiles/machine.reg");
  EnsureDirectory(store.PathOf("dotfiles"));
  {
    ScopedEnvironment direct{"FERROWYN_REGISTRY_MACHINE", target.c_str()};
    auto key = Machine();
    StoreAll(*key);
    key->WriteString("Default Viewer", "view");
  }
  ASSERT_EQ(symlink(target.c_str(), machineFile.c_str()), 0);
  InitAppOptions("Default");
  ASSERT_TRUE(AppOptions);
  EXPECT_EQ(AppOptions->DefaultViewer, "view");
  struct stat info{};
  // lstat reports the link itself rather than its target, so this proves the load did not replace
  // the link with a regular file. No user file means no fallback happened either.
  ASSERT_EQ(lstat(machineFile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_FALSE(TLocalFile::Exists(userFile));
}

TEST_F(AppOptionsTest, SettingsLoadOncePerRun) {
  InitAppOptions("Default");
  // The second call finds the settings already loaded and does not reread the store, so the 2121
  // written in between is not seen and the port stays at the default 21.
  Machine()->WriteInteger("ProxyPort", 2121);
  InitAppOptions("Default");
  EXPECT_EQ(ProxyPortNumber, 21);
}

TEST_F(AppOptionsTest, AProfileFolderThatCannotBeMadeStopsBeforeTheStore) {
  // A file named Profiles blocks making the profile folder, so InitAppOptions throws EInOutError,
  // leaves AppOptions empty and never writes the machine file; the folder is made before the store
  // is touched.
  testsupport::WriteFileBytes(home.PathOf("Profiles"), "a file where the folder belongs");
  EXPECT_THROW(InitAppOptions("Default"), EInOutError);
  EXPECT_FALSE(AppOptions);
  EXPECT_FALSE(TLocalFile::Exists(machineFile));
}

} // namespace
} // namespace ferrowyn
