// Site profiles loaded into an engine through the list view, and the transfer type chosen per file.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FtpListView.h"
#include "listing/Scrambler.h"
#include "platform/Errors.h"
#include "platform/Registry.h"
#include "platform/ScopeExit.h"
#include "settings/AppOptions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Pump.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using namespace std::string_literals;
using testsupport::ScopedEnvironment;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

// The settings variables these tests change, put back afterwards.
class SettingsGuard {
public:
  ~SettingsGuard() {
    ProxyEnabled = proxyEnabled_;
    ProxyHost = proxyHost_;
    ProxyPortNumber = proxyPort_;
    ProxyKind = proxyKind_;
    ProxyAuthEnabled = proxyAuth_;
    ProxyUser = proxyUser_;
    ProxyPass = proxyPass_;
    PassiveMode = passive_;
    AsciiFileTypes = asciiTypes_;
  }

private:
  bool proxyEnabled_ = ProxyEnabled;
  std::string proxyHost_ = ProxyHost;
  int32_t proxyPort_ = ProxyPortNumber;
  uint8_t proxyKind_ = ProxyKind;
  bool proxyAuth_ = ProxyAuthEnabled;
  std::string proxyUser_ = ProxyUser;
  std::string proxyPass_ = ProxyPass;
  bool passive_ = PassiveMode;
  std::vector<std::string> asciiTypes_ = AsciiFileTypes;
};

// The settings' proxy for a row: enabled with authentication, unless the row says otherwise.
struct ProxySettings {
  bool enabled = true;
  uint8_t kind = 2;
  bool authenticated = true;
};

struct ProfileCase {
  std::string label;
  std::optional<std::string> profile;  // the file's text; none: no file
  ProxySettings proxy{};
  bool connected = false;
  // What the engine holds afterwards; unset fields are not looked at.
  bool loggedIn = true;
  std::optional<std::string> error{};
  std::optional<std::string> server{};
  std::optional<uint16_t> port{};
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  std::optional<bool> noopStyle{};
  std::optional<TMFtpServerType> serverType{};
  std::optional<std::string> initialDirectory{};
  std::optional<TMFtpProxyType> proxyType{};
  std::optional<std::string> proxyServer{};
  std::optional<std::string> proxyUser{};
  std::optional<std::string> proxyPass{};
};

// Checks a value only when the row gives one.
template <typename Expected, typename Actual>
void ExpectIfGiven(const std::optional<Expected>& expected, const Actual& actual, const char* what) {
  if (expected) {
    EXPECT_EQ(actual, *expected) << what;
  }
}

std::string HostInfo(const std::string& lines) { return "[HostInfo]\r\n" + lines; }

// Loads the profile at Path into the view's engine; the message of what it raised, "" when nothing.
std::string LoadError(TMFtpListView& view, const std::string& path) {
  try {
    view.SetProfile(path);
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

// An expected message with the profile's path in place of "PROFILE".
std::string ProfileNamed(std::string message, const std::string& path) {
  for (size_t at; (at = message.find("PROFILE")) != std::string::npos;) message.replace(at, 7, path);
  return message;
}

// Loads the profile at Path into Engine through a list view: the message raised is Error ("PROFILE" standing for
// the path), and one log-in starts exactly when nothing was raised.
void ExpectLoaded(TMFtp& engine, const std::string& path, const std::string& error) {
  int logins = 0;
  engine.ConfirmDialUp = [&](TMFtp*) { ++logins; };  // the first step of every log-in
  TMFtpListView view;
  view.SetClient(&engine);
  EXPECT_EQ(LoadError(view, path), ProfileNamed(error, path));
  EXPECT_EQ(logins, error.empty() ? 1 : 0);
  engine.ConfirmDialUp = nullptr;
}

// A "Port" value that is refused: the box quotes it, the engine keeps its port and no log-in starts.
ProfileCase PortRefused(const std::string& value) {
  return {.label = "port " + value, .profile = HostInfo("Host=127.0.0.1\nPort=" + value + "\nUsername=joe"),
          .loggedIn = false,
          .error = "The \"Port\" value \"" + value + "\" of the site profile \"PROFILE\" is not a port: a port is a "
                   "number from 1 to 65535 (no value means 21).",
          .server = "127.0.0.1", .port = 1, .username = "before"};
}

// A "Password" value that is refused for Reason: loading stops before "Username", and no log-in starts.
ProfileCase PasswordRefused(const std::string& label, const std::string& value, const std::string& reason) {
  return {.label = label, .profile = HostInfo("Host=127.0.0.1\nPort=2121\nPassword=" + value + "\nUsername=joe"),
          .loggedIn = false,
          .error = "The \"Password\" value of the site profile \"PROFILE\" is not a scrambled password: " + reason +
                   ". Produce the value with ferrowyn-scramble-password.",
          .server = "127.0.0.1", .port = 2121, .username = "before", .password = "before"};
}

// A value that goes into a log-in command and holds a NUL: the box names its key, loading stops there and no log-in
// starts.
ProfileCase NulRefused(const std::string& key, const std::string& lines, const std::string& server, uint16_t port) {
  return {.label = "NUL in " + key, .profile = HostInfo(lines), .loggedIn = false,
          .error = "The \"" + key + "\" value of the site profile \"PROFILE\" holds a NUL character, which no log-in "
                   "can send.",
          .server = server, .port = port, .username = "before"};
}

TEST(SiteProfile, LoadsIntoTheEngine) {
  const SettingsGuard settings;
  const std::vector<ProfileCase> cases = {
      {.label = "port 0x15", .profile = HostInfo("Port=0x15"), .port = 21},
      {.label = "port $15", .profile = HostInfo("Port=$15"), .port = 21},
      {.label = "port with blanks", .profile = HostInfo("Port= 21 "), .port = 21},
      {.label = "port 1", .profile = HostInfo("Port=1"), .port = 1},
      {.label = "port 65535", .profile = HostInfo("Port=65535"), .port = 65535},
      {.label = "port empty", .profile = HostInfo("Port=\nHost=h"), .port = 21},
      {.label = "port missing", .profile = HostInfo("Host=h"), .port = 21},
      // A port the program cannot use is told, never made into another: loading stops before the password.
      PortRefused("0"),
      PortRefused("65536"),
      PortRefused("70000"),
      PortRefused("99869"),
      PortRefused("-1"),
      PortRefused("0x10000"),
      PortRefused("abc"),
      PortRefused("21abc"),
      PortRefused("2l21"),
      PortRefused("99999999999"),
      {.label = "EIP 2", .profile = HostInfo("EIP=2"), .noopStyle = true},
      {.label = "EIP -1", .profile = HostInfo("EIP=-1"), .noopStyle = true},
      {.label = "EIP yes", .profile = HostInfo("EIP=yes"), .noopStyle = false},
      {.label = "EIP empty", .profile = HostInfo("EIP="), .noopStyle = false},
      {.label = "names in any case", .profile = "[hostinfo]\nUSERNAME=joe\nport=2121\nservertype=259\n",
       .port = 2121, .username = "joe", .serverType = static_cast<TMFtpServerType>(3)},
      {.label = "folder trimmed", .profile = HostInfo("DefaultDirectory=  /in/sub  "), .initialDirectory = "/in/sub"},
      {.label = "missing file", .profile = std::nullopt, .loggedIn = false,
       .error = "The site profile \"PROFILE\" cannot be read: No such file or directory.", .server = "", .port = 1,
       .username = "before"},
      {.label = "no user or password", .profile = HostInfo("Port=21"), .username = "", .password = ""},
      {.label = "bad password hex", .profile = HostInfo("Host=127.0.0.1\nPort=2121\nPassword=ZZ\nUsername=joe"),
       .loggedIn = false,
       .error = "The \"Password\" value of the site profile \"PROFILE\" is not a scrambled password: character 1 of "
                "its 2 is not a hexadecimal digit. Produce the value with ferrowyn-scramble-password.",
       .server = "127.0.0.1", .port = 2121, .username = "before"},
      // A password typed in as it is: the box names where, never the characters.
      {.label = "a plain password", .profile = HostInfo("Host=127.0.0.1\nPort=2121\nPassword=5ecret!\nUsername=joe"),
       .loggedIn = false,
       .error = "The \"Password\" value of the site profile \"PROFILE\" is not a scrambled password: character 4 of "
                "its 7 is not a hexadecimal digit. Produce the value with ferrowyn-scramble-password.",
       .server = "127.0.0.1", .port = 2121, .username = "before"},
      // A digit lost when the value was pasted: never sent as a shorter password.
      PasswordRefused("odd number of digits", EncodeStoredString("secret", StoredPasswordKey()).substr(1),
                      "its 11 hexadecimal digits are an odd number: one of a pair is missing"),
      PasswordRefused("last odd character not hex", "A1B2Z", "character 5 of its 5 is not a hexadecimal digit"),
      // The reader keeps 2,047 characters of a value: a longer one is told, never sent cut.
      PasswordRefused("2,100 characters", std::string(2100, 'A'),
                      "at 2100 characters it is longer than the 2047 that a profile value may hold"),
      PasswordRefused("2,048 characters", EncodeStoredString(std::string(1024, 'x'), StoredPasswordKey()),
                      "at 2048 characters it is longer than the 2047 that a profile value may hold"),
      {.label = "the longest password", .profile = HostInfo("Password=" + EncodeStoredString(std::string(1023, 'x'),
                                                                                            StoredPasswordKey())),
       .password = std::string(1023, 'x')},
      // Unscrambled under another key, a password may come out with characters no command line can carry.
      PasswordRefused("line break once unscrambled", EncodeStoredString("pass\r\nword", StoredPasswordKey()),
                      "unscrambled, it holds a line break or NUL character, which no log-in can send (was it "
                      "scrambled under another key?)"),
      PasswordRefused("NUL once unscrambled", EncodeStoredString(std::string("pass\0word", 9), StoredPasswordKey()),
                      "unscrambled, it holds a line break or NUL character, which no log-in can send (was it "
                      "scrambled under another key?)"),
      // The engine would refuse each without naming it.
      NulRefused("Host", "Host=ftp.example.com\0x\nPort=2121\nUsername=joe"s, "", 1),
      NulRefused("DefaultDirectory", "Host=127.0.0.1\nDefaultDirectory=/in\0x\nPort=2121\nUsername=joe"s, "127.0.0.1", 1),
      NulRefused("Username", "Host=127.0.0.1\nPort=2121\nUsername=jo\0e"s, "127.0.0.1", 2121),
      {.label = "connected", .profile = HostInfo("Host=127.0.0.1\nPort=2121"), .connected = true, .loggedIn = false,
       .error = "Already connected.", .server = "", .port = 1},
      // The settings' proxy styles by their own numbering.
      {.label = "proxy kind 0", .profile = HostInfo(""), .proxy = {.kind = 0}, .proxyType = proxyOpen,
       .proxyServer = "proxy.example", .proxyUser = "pu", .proxyPass = "pp"},
      {.label = "proxy kind 1", .profile = HostInfo(""), .proxy = {.kind = 1}, .proxyType = proxySite},
      {.label = "proxy kind 2", .profile = HostInfo(""), .proxy = {.kind = 2}, .proxyType = proxyHost},
      {.label = "proxy kind 3", .profile = HostInfo(""), .proxy = {.kind = 3}, .proxyType = proxyUserSite},
      {.label = "proxy kind 4", .profile = HostInfo(""), .proxy = {.kind = 4}, .proxyType = proxyHostUser},
      {.label = "proxy kind 5", .profile = HostInfo(""), .proxy = {.kind = 5}, .proxyType = proxyNone},
      {.label = "proxy without authentication", .profile = HostInfo(""), .proxy = {.authenticated = false},
       .proxyType = proxyHost, .proxyUser = "", .proxyPass = ""},
      {.label = "proxy disabled", .profile = HostInfo(""), .proxy = {.enabled = false}, .proxyType = proxyNone,
       .proxyServer = "old.proxy", .proxyUser = "old", .proxyPass = "old"},
      {.label = "site overrides the proxy", .profile = HostInfo("ActiveOverrides=1\nOverrideProxy=0"),
       .proxyType = proxyNone, .proxyServer = "proxy.example"},
      {.label = "site keeps the proxy", .profile = HostInfo("ActiveOverrides=1\nOverrideProxy=1"), .proxyType = proxyHost},
      {.label = "site overrides nothing", .profile = HostInfo("ActiveOverrides=0\nOverrideProxy=0"),
       .proxyType = proxyHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const std::string path = folder.PathOf("Site.ftp");
    if (c.profile) WriteFileBytes(path, *c.profile);
    ProxyEnabled = c.proxy.enabled;
    ProxyKind = c.proxy.kind;
    ProxyAuthEnabled = c.proxy.authenticated;
    ProxyHost = "proxy.example";
    ProxyPortNumber = 8021;
    ProxyUser = "pu";
    ProxyPass = "pp";
    PassiveMode = false;

    TMFtp engine;
    engine.Port = 1;
    engine.Username = engine.Password = "before";
    engine.ProxyServer = "old.proxy";
    engine.ProxyUsername = engine.ProxyPassword = "old";
    engine.Connected = c.connected;
    int logins = 0;
    engine.ConfirmDialUp = [&](TMFtp*) { ++logins; };  // the first step of every log-in
    TMFtpListView view;
    view.SetClient(&engine);

    const std::string error = LoadError(view, path);
    engine.Connected = false;
    EXPECT_EQ(error, ProfileNamed(c.error.value_or(""), path));
    EXPECT_EQ(logins, c.loggedIn ? 1 : 0);
    EXPECT_EQ(view.Profile(), c.connected ? "" : path);
    if (c.loggedIn) {
      EXPECT_TRUE(engine.Passive);  // whatever the settings say
      EXPECT_EQ(engine.TransferMode, AutoMode);
      EXPECT_EQ(view.accessibleName().toStdString(), "Site.ftp");
    }
    ExpectIfGiven(c.server, engine.Server(), "server");
    ExpectIfGiven(c.port, engine.Port, "port");
    ExpectIfGiven(c.username, engine.Username, "username");
    ExpectIfGiven(c.password, engine.Password, "password");
    ExpectIfGiven(c.noopStyle, engine.NoopStyle, "noopStyle");
    ExpectIfGiven(c.serverType, engine.ServerType, "serverType");
    ExpectIfGiven(c.initialDirectory, engine.InitialDirectory, "initialDirectory");
    ExpectIfGiven(c.proxyType, engine.ProxyType, "proxyType");
    ExpectIfGiven(c.proxyServer, engine.ProxyServer, "proxyServer");
    ExpectIfGiven(c.proxyUser, engine.ProxyUsername, "proxyUser");
    ExpectIfGiven(c.proxyPass, engine.ProxyPassword, "proxyPass");
  }
}

// The settings' "TimeOutValue", as the store holds it, becomes the engine's bound of every wait (the data
// connection's connect too); a value the program cannot use is told, quoting it, and nothing logs in.
TEST(SiteProfile, TakesTheSettingsTimeOut) {
  const SettingsGuard guard;
  TempFolder home, store;
  const ScopedEnvironment homeVariable{"FERROWYN_HOME", home.Path().c_str()};
  const ScopedEnvironment machineVariable{"FERROWYN_REGISTRY_MACHINE", store.PathOf("machine.reg").c_str()};
  const ScopedEnvironment userVariable{"FERROWYN_REGISTRY_USER", store.PathOf("user.reg").c_str()};
  StartSettings();
  const TScopeExit endSettings([] {
    AppOptions.reset();
    EndSettings();
  });
  const auto refused = [](const std::string& value) {
    return "The \"TimeOutValue\" value \"" + value + "\" of the program's settings is not a time-out: a time-out is "
           "a number of seconds from 1 to 3600 (no value means 60).";
  };
  const struct {
    const char* label;
    std::optional<int32_t> stored;  // none: the store holds no "TimeOutValue"
    int32_t timeOut;                // the engine's afterwards; 7 is its value before
    std::string error;
    bool loaded = true;             // the settings were loaded (the program always loads them first)
  } cases[] = {
      {"missing", std::nullopt, 60, ""},
      {"1", 1, 1, ""},
      {"3600", 3600, 3600, ""},
      {"0", 0, 7, refused("0")},
      {"-5", -5, 7, refused("-5")},
      {"3601", 3601, 7, refused("3601")},
      {"no settings loaded", 5, 60, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
      ASSERT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
      if (c.stored)
        key.WriteInteger("TimeOutValue", *c.stored);
      else
        key.DeleteValue("TimeOutValue");
    }
    AppOptions.reset();
    if (c.loaded) InitAppOptions("Default");
    TempFolder folder;
    const std::string path = folder.PathOf("Site.ftp");
    WriteFileBytes(path, HostInfo("Host=127.0.0.1\nPort=2121\n"));

    TMFtp engine;
    engine.TimeOut = 7;
    ExpectLoaded(engine, path, c.error);
    EXPECT_EQ(engine.TimeOut, c.timeOut);
  }
}

// A profile decides where the decoded password goes: one that another user could have written is refused,
// as ssh refuses such a configuration; a symbolic link to a profile is read as the profile.
TEST(SiteProfile, IsReadOnlyWhenNobodyElseCouldHaveWrittenIt) {
  const std::string othersMayWrite =
      "The site profile \"PROFILE\" is not used: users other than its owner may change it, and it decides where the "
      "password is sent. Make it writable by its owner alone:\nchmod go-w \"PROFILE\"";
  enum class Kind { File, LinkToFile, Folder, DanglingLink };
  const struct {
    const char* label;
    Kind kind;
    mode_t mode;
    uid_t owner;  // 0: the test's own user
    std::string error;
  } cases[] = {
      {"own file", Kind::File, 0600, 0, ""},
      {"readable by all", Kind::File, 0644, 0, ""},
      {"group-writable", Kind::File, 0664, 0, othersMayWrite},
      {"world-writable", Kind::File, 0606, 0, othersMayWrite},
      {"link to a profile", Kind::LinkToFile, 0644, 0, ""},
      {"link to a world-writable profile", Kind::LinkToFile, 0666, 0, othersMayWrite},
      {"another user's", Kind::File, 0644, 65534,
       "The site profile \"PROFILE\" is not used: it belongs to another user, who could change where the password is "
       "sent. Use a copy of your own, writable by you alone."},
      {"folder", Kind::Folder, 0755, 0, "The site profile \"PROFILE\" cannot be read: it is not a file."},
      {"dangling link", Kind::DanglingLink, 0644, 0,
       "The site profile \"PROFILE\" cannot be read: No such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.owner != 0 && geteuid() != 0) continue;  // only root can give a file away
    TempFolder folder;
    const std::string path = folder.PathOf("Site.ftp");
    const std::string target = c.kind == Kind::File || c.kind == Kind::Folder ? path : folder.PathOf("target.ftp");
    if (c.kind == Kind::Folder) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    } else if (c.kind != Kind::DanglingLink) {
      WriteFileBytes(target, HostInfo("Host=127.0.0.1\r\nPort=2121\r\n"));
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
      if (c.owner != 0) {
        ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
      }
    }
    if (target != path) {
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }

    TMFtp engine;
    ExpectLoaded(engine, path, c.error);
    EXPECT_EQ(engine.Server(), c.error.empty() ? "127.0.0.1" : "");
  }
}

// The peak memory of this process so far, in KiB.
long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A desktop entry that leaves the profile out makes the first selected file the profile: a file larger than any
// profile could be is refused before it is read, and so never held in memory, also when it holds more than the
// size the kernel reports for it.
TEST(SiteProfile, OneLargerThanAnyProfileCouldBeIsRefusedUnread) {
  const auto tooLarge = [](const std::string& size) {
    return "The site profile \"PROFILE\" is not used: at " + size + " bytes it is larger than any site profile "
           "(1 MiB at most). The command line names the site profile first, then the files to send.";
  };
  enum class Kind { Written, Sparse, KernelFile };
  const struct {
    const char* label;
    Kind kind;
    off_t size;
    std::string error;
  } cases[] = {
      {"1 MiB", Kind::Written, 1 << 20, ""},
      {"1 MiB and a byte", Kind::Written, (1 << 20) + 1, tooLarge("1048577")},
      {"2 MiB", Kind::Written, 2 << 20, tooLarge("2097152")},
      {"1 GiB", Kind::Sparse, off_t{1} << 30, tooLarge("1073741824")},
      // Size 0, and more bytes to read than this process has memory.
      {"a kernel file", Kind::KernelFile, 0, tooLarge("more than 1048576")},
  };
  long peakBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const std::string path = folder.PathOf("Site.ftp");
    if (c.kind == Kind::Written) {
      std::string text = HostInfo("Host=127.0.0.1\r\nPort=2121\r\n");
      text.resize(static_cast<size_t>(c.size), ';');  // a comment line fills it
      WriteFileBytes(path, text);
    } else if (c.kind == Kind::Sparse) {
      WriteFileBytes(path, HostInfo("Host=127.0.0.1\r\n"));
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    } else {
      if (access("/proc/self/pagemap", R_OK) != 0) continue;
      ASSERT_EQ(symlink("/proc/self/pagemap", path.c_str()), 0);
    }

    TMFtp engine;
    if (peakBefore == 0) peakBefore = PeakMemoryKiB();
    ExpectLoaded(engine, path, c.error);
    EXPECT_EQ(engine.Server(), c.error.empty() ? "127.0.0.1" : "");
    EXPECT_LT(PeakMemoryKiB() - peakBefore, 64 * 1024) << "KiB more at the peak than before the first profile";
  }
}

TEST(SiteProfile, EmptyPathDoesNothing) {
  TMFtp engine;
  int logins = 0;
  engine.ConfirmDialUp = [&](TMFtp*) { ++logins; };
  TMFtpListView view;
  view.SetClient(&engine);
  view.SetProfile("");
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(view.Profile(), "");
}

// The whole road to a server: the host is trimmed, the stored password unscrambled, the folder changed into.
TEST(SiteProfile, LogsInWithTheUnscrambledPassword) {
  const SettingsGuard settings;
  ProxyEnabled = false;
  testsupport::ScriptedFtpServer server;
  server.ScriptUnixLogIn("/home/joe");
  server.On("CWD", "250 Directory changed");
  TempFolder folder;
  const std::string path = folder.PathOf("Office.ftp");
  WriteFileBytes(path, HostInfo("Host= 127.0.0.1 \r\nPort=" + std::to_string(server.Port()) +
                                "\r\nUsername=joe\r\nPassword=" + EncodeStoredString("p w", StoredPasswordKey()) +
                                "\r\nDefaultDirectory=/in\r\n"));
  TMFtp engine;
  TMFtpListView view;
  view.SetClient(&engine);
  view.SetProfile(path);
  const bool loggedIn = testsupport::PumpUntil([&] { return engine.LoggedIn && !engine.Busy; });
  const std::vector<std::string> commands = server.Commands();
  ASSERT_TRUE(loggedIn) << ::testing::PrintToString(commands);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 2), (std::vector<std::string>{"USER joe", "PASS p w"}));
  EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /in"), commands.end());
}

// How ferrowyn-scramble-password ended for Input on its standard input: its status, what it printed and what it said
// on standard error.
struct ToolRun {
  int status = -1;
  std::string printed, said;
};

ToolRun RunScramblePassword(const std::string& input) {
  TempFolder folder;
  WriteFileBytes(folder.PathOf("input"), input);
  testsupport::ChildProcess tool({"/bin/sh", "-c", "exec \"$0\" < \"$1\" 2> \"$2\"", FERROWYN_SCRAMBLE_PASSWORD_PROGRAM,
                                  folder.PathOf("input"), folder.PathOf("said")},
                                 folder.PathOf("printed"), {"FERROWYN_STORED_PASSWORD_KEY=" + StoredPasswordKey()});
  if (!testsupport::PumpUntil([&] { return tool.HasExited(); }, 10'000)) ADD_FAILURE() << tool.CommandLine() << " hung";
  tool.Stop();
  return {tool.ShellStatus(), tool.Log(), testsupport::ReadFileBytes(folder.PathOf("said"))};
}

// The tool that produces a "Password" value refuses what the profile reader would refuse (both ask the same rules):
// status 2 and one line on standard error. What it accepts, the reader gives back as it was typed.
TEST(ScramblePassword, RefusesWhatTheProfileReaderWouldRefuse) {
  const SettingsGuard settings;
  ProxyEnabled = false;
  const std::string refused = "ferrowyn-scramble-password: the password is refused: ";
  const std::string lineBreak = refused + "it holds a line break or NUL character, which no log-in can send\n";
  const struct {
    const char* label;
    std::string input;
    std::string password;  // as the tool takes it
    std::string said;      // "": accepted
  } cases[] = {
      {"a password", "p w\n", "p w", ""},
      {"a line ended by CR LF", "secret\r\n", "secret", ""},
      {"no line end", "secret", "secret", ""},
      {"the longest", std::string(1023, 'x') + "\n", std::string(1023, 'x'), ""},
      {"a CR inside", "a\rb\n", "a\rb", lineBreak},
      {"a NUL inside", "a\0b\n"s, "a\0b"s, lineBreak},
      {"1,024 characters", std::string(1024, 'x') + "\n", std::string(1024, 'x'),
       refused + "scrambled, at 2048 characters it is longer than the 2047 that a profile value may hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = RunScramblePassword(c.input);
    const bool accepted = c.said.empty();
    EXPECT_EQ(run.status, accepted ? 0 : 2);
    EXPECT_EQ(run.said, c.said);
    EXPECT_EQ(run.printed, accepted ? EncodeStoredString(c.password, StoredPasswordKey()) + "\n" : "");

    // The reader, given what the tool printed, or the value the tool would have printed.
    TempFolder folder;
    const std::string path = folder.PathOf("Site.ftp");
    const std::string value = accepted ? run.printed.substr(0, run.printed.size() - 1)
                                       : EncodeStoredString(c.password, StoredPasswordKey());
    WriteFileBytes(path, HostInfo("Password=" + value + "\n"));
    TMFtp engine;
    engine.Password = "before";
    TMFtpListView view;
    view.SetClient(&engine);
    const std::string error = LoadError(view, path);
    EXPECT_EQ(error.empty(), accepted) << error;
    EXPECT_EQ(engine.Password, accepted ? c.password : "before");
  }
}

TEST(TransferType, ByTheSettingsAsciiTypes) {
  const SettingsGuard settings;
  AsciiFileTypes = {" .TXT | .htm "};
  struct Case {
    TMFtpTransferType configured;
    const char* file;
    TMFtpTransferType chosen;
  };
  const Case cases[] = {
      {AutoMode, "/home/u/Readme.txt", AsciiTransfer},
      {AutoMode, "index.HTM", AsciiTransfer},
      {AutoMode, "/home/u/photo.jpg", BinaryTransfer},
      {AutoMode, "/home/u/Makefile", BinaryTransfer},       // no extension: binary, never converted
      {AutoMode, "/home/u.txt/Makefile", BinaryTransfer},   // the folder's dot is not the name's
      {AutoMode, "/home/u/pack.tar.gz", BinaryTransfer},
      {BinaryTransfer, "/home/u/Readme.txt", BinaryTransfer},
      {AsciiTransfer, "/home/u/photo.jpg", AsciiTransfer},
  };
  TMFtp engine;
  TMFtpListView view;
  view.SetClient(&engine);
  for (const auto& c : cases) {
    engine.TransferMode = c.configured;
    view.ChooseTransferType(c.file);
    EXPECT_EQ(engine.TransferMode, c.chosen) << c.file << " configured " << int(c.configured);
  }
}

} // namespace
} // namespace ferrowyn
