/*
 * Tests TRegistry, a registry-style key and value store kept as a text file per root, with the
 * user and machine files chosen through environment variables. The tests check each value kind
 * against each read kind, case-insensitive names and keys that keep their first spelling,
 * byte-exact round trips in a file that stays printable, and immediate visibility between handles
 * and between processes. They also cover file modes, symbolic links, failure when a root's file
 * cannot be written, and tolerant parsing of hand-edited or garbage files. The fixture points both
 * roots into a fresh temporary folder, so every test starts with no file at all.
 */
#include "platform/Registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadFileBytes;
using testsupport::ScopedEnvironment;
using testsupport::WriteFileBytes;

const std::string SettingsKey = "\\Software\\Quillmere Ltd\\Portulan\\Default";
const std::string SettingsHeader = "[\\Software\\Quillmere Ltd\\Portulan\\Default]";

// Returns the permission and special bits (mask 07777), or 0 when stat fails, so a missing file
// reads as mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Counts overlapping matches as well, because the search restarts one byte after each hit: "aa"
// occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A literal's bytes, NUL bytes included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N - 1 drops only the literal's terminating NUL; embedded NUL bytes stay in the string.
  return std::string(literal, N - 1);
}

// All 256 byte values once each, in ascending order from 0 to 255.
std::string AllBytes() {
  std::string bytes;
  for (int code = 0; code < 256; ++code) bytes += static_cast<char>(code);
  return bytes;
}

// Both roots point into a fresh folder whose subfolders do not exist yet.
class RegistryTest : public ::testing::Test {
protected:
  testsupport::TempFolder folder_;
  // Members initialize in declaration order, so both paths exist before the ScopedEnvironment
  // members below take their c_str().
  const std::string userFile_ = folder_.PathOf("user/registry.reg");
  const std::string machineFile_ = folder_.PathOf("machine/registry.reg");
  ScopedEnvironment user_{"FERROWYN_REGISTRY_USER", userFile_.c_str()};
  ScopedEnvironment machine_{"FERROWYN_REGISTRY_MACHINE", machineFile_.c_str()};

  // A user-root handle on the settings key, created when missing.
  void OpenUser(TRegistry& registry, const std::string& key = SettingsKey) {
    // A failing ASSERT_TRUE in this void helper returns only from the helper, and the calling test
    // then continues.
    registry.RootKey = TRegistryRoot::HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey(key, true)) << key;
  }
};

TEST_F(RegistryTest, EachValueKindReadsBackThroughEachReadKind) {
  TRegistry registry;
  OpenUser(registry);
  registry.WriteInteger("Dword", -42);
  registry.WriteBool("Bool", true);
  registry.WriteString("Sz", "text");
  registry.WriteExpandString("Expand", "%HOME%\\x");
  registry.WriteDateTime("Date", -1.25);
  registry.WriteBinaryData("Bin4", Bytes("\x01\x02\x03\x04"));
  registry.WriteBinaryData("EmptyBin", "");
  registry.WriteInteger("Replaced", 7);
  registry.WriteString("Replaced", "7");

  const std::string dateBytes = Bytes("\0\0\0\0\0\0\xf4\xbf");  // -1.25 as a little-endian double
  using I = std::optional<int32_t>;
  using S = std::optional<std::string>;
  using D = std::optional<TDateTime>;
  // Each optional holds what its read kind must return; nullopt means that read must throw
  // ERegistryException.
  struct Case {
    const char* name;
    TRegDataType type;
    I integer;  // nullopt: the read throws
    S string;
    D date;
    S binary;
  };
  // Integer and bool reads accept only rdInteger, and ReadBool is the integer being nonzero.
  // ReadString accepts both string kinds and returns "" for a missing value. The date read accepts
  // the 8-byte binary but refuses the 4-byte and empty ones. Binary reads accept only rdBinary.
  const Case cases[] = {
      {"Dword", TRegDataType::rdInteger, -42, {}, {}, {}},
      {"Bool", TRegDataType::rdInteger, 1, {}, {}, {}},
      {"Sz", TRegDataType::rdString, {}, "text", {}, {}},
      {"Expand", TRegDataType::rdExpandString, {}, "%HOME%\\x", {}, {}},
      {"Date", TRegDataType::rdBinary, {}, {}, -1.25, dateBytes},
      {"Bin4", TRegDataType::rdBinary, {}, {}, {}, Bytes("\x01\x02\x03\x04")},
      {"EmptyBin", TRegDataType::rdBinary, {}, {}, {}, ""},
      {"Replaced", TRegDataType::rdString, {}, "7", {}, {}},
      {"Missing", TRegDataType::rdUnknown, {}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry.GetDataType(c.name), c.type);
    EXPECT_EQ(registry.ValueExists(c.name), c.type != TRegDataType::rdUnknown);
    if (c.integer) {
      EXPECT_EQ(registry.ReadInteger(c.name), *c.integer);
      EXPECT_EQ(registry.ReadBool(c.name), *c.integer != 0);
    } else {
      EXPECT_THROW(registry.ReadInteger(c.name), ERegistryException);
      EXPECT_THROW(registry.ReadBool(c.name), ERegistryException);
    }
    if (c.string) EXPECT_EQ(registry.ReadString(c.name), *c.string);
    else EXPECT_THROW(registry.ReadString(c.name), ERegistryException);
    if (c.date) EXPECT_EQ(registry.ReadDateTime(c.name), *c.date);
    else EXPECT_THROW(registry.ReadDateTime(c.name), ERegistryException);
    if (c.binary) EXPECT_EQ(registry.ReadBinaryData(c.name), *c.binary);
    else EXPECT_THROW(registry.ReadBinaryData(c.name), ERegistryException);
  }

  const std::string text = ReadFileBytes(userFile_);
  // A dword is stored as eight lowercase hex digits in two's complement, so -42 becomes ffffffd6.
  // Binary is stored as comma-separated hex bytes, and a backslash inside quotes is doubled.
  EXPECT_NE(text.find("\n\"Dword\"=dword:ffffffd6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"Date\"=hex:00,00,00,00,00,00,f4,bf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"Expand\"=expand:\"%HOME%\\\\x\"\n"), std::string::npos) << text;
  EXPECT_EQ(CountOf(text, "\"Replaced\""), 1) << text;

  // With no key open, reads, queries, writes and deletes all throw rather than returning a
  // default.
  registry.CloseKey();
  EXPECT_THROW(registry.ReadString("Sz"), ERegistryException);
  EXPECT_THROW(registry.ValueExists("Sz"), ERegistryException);
  EXPECT_THROW(registry.WriteInteger("Dword", 1), ERegistryException);
  EXPECT_THROW(registry.DeleteValue("Dword"), ERegistryException);
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue) {
  TRegistry registry;
  OpenUser(registry);
  registry.WriteInteger("Keep", 1);
  registry.WriteInteger("Drop", 2);
  // DeleteValue matches the name without regard to case and returns true once. A second delete
  // finds nothing and returns false, and the name is gone from the file.
  EXPECT_TRUE(registry.DeleteValue("DROP"));
  EXPECT_FALSE(registry.DeleteValue("Drop"));
  EXPECT_FALSE(registry.ValueExists("Drop"));
  EXPECT_EQ(registry.ReadInteger("Keep"), 1);
  EXPECT_EQ(ReadFileBytes(userFile_).find("Drop"), std::string::npos);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  {
    TRegistry registry;
    OpenUser(registry);
    registry.WriteInteger("Cache Directories", 1);
    registry.WriteInteger("CACHE DIRECTORIES", 0);
    EXPECT_EQ(registry.ReadInteger("cache directories"), 0);
  }
  TRegistry registry;
  // No RootKey is set, so the default root is used, and it reaches the user file. A differently
  // cased path still opens the existing key.
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\quillmere ltd\\Portulan\\DEFAULT", false));
  registry.WriteString("skip splashscreen", "x");
  EXPECT_EQ(registry.ReadInteger("Cache Directories"), 0);
  ASSERT_TRUE(registry.OpenKey("\\software\\Quillmere LTD\\Other", true));

  const std::string text = ReadFileBytes(userFile_);
  EXPECT_EQ(CountOf(text, SettingsHeader), 1) << text;
  EXPECT_EQ(CountOf(text, "\"Cache Directories\"=dword:00000000\n"), 1) << text;
  EXPECT_EQ(CountOf(text, "\"skip splashscreen\"=\"x\"\n"), 1) << text;
  EXPECT_NE(text.find("[\\Software\\Quillmere Ltd\\Other]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("CACHE"), std::string::npos) << text;
  EXPECT_EQ(text.find("SOFTWARE"), std::string::npos) << text;
  EXPECT_EQ(text.find("software"), std::string::npos) << text;
}

TEST_F(RegistryTest, AnyBytesSurviveInStringsAndNamesAndTheFileStaysPrintable) {
  const std::string oddKey = SettingsKey + "\\100% \x01odd\x7f\xc3\xa9";
  // Covers every byte value, NUL bytes at both ends, CR and LF, text that looks like escapes and
  // must come back literally, and a name holding a quote, '=', a backslash and a newline.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"All", AllBytes()},
      {"Ends", Bytes("\0\r\n\xff middle \xff\n\r\0")},
      {"OnlyNul", std::string(1, '\0')},
      {"Empty", ""},
      {"Escapes", "\\x41 \\\" \" \\ %41 \\xZZ"},
      {Bytes("name \"=\x01\\ with\n\xff"), "odd name"},
  };
  {
    TRegistry registry;
    OpenUser(registry, oddKey);
    for (const auto& [name, value] : values) registry.WriteString(name, value);
    registry.WriteExpandString("AllExpand", AllBytes());
  }
  // The writing handle has been destroyed, so this fresh handle reads what the file holds.
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(oddKey, false));
  for (const auto& [name, value] : values) EXPECT_EQ(registry.ReadString(name), value) << name;
  EXPECT_EQ(registry.ReadString("AllExpand"), AllBytes());
  EXPECT_EQ(registry.GetDataType("AllExpand"), TRegDataType::rdExpandString);

  const std::string text = ReadFileBytes(userFile_);
  // Whatever bytes were stored, the file contains only newlines and bytes 0x20 to 0x7e.
  for (char c : text) ASSERT_TRUE(c == '\n' || (Code(c) >= 0x20 && Code(c) < 0x7f)) << "byte " << Code(c);
  EXPECT_NE(text.find("[\\Software\\Quillmere Ltd\\Portulan\\Default\\100%25 %01odd%7f%c3%a9]\n"), std::string::npos)
      << text;
}

// Neither handle is closed or reopened between steps, yet each read sees the other handle's latest
// write.
TEST_F(RegistryTest, TwoHandlesOnOneKeySeeEachOthersWritesAtOnce) {
  TRegistry first;
  OpenUser(first);
  first.WriteString("ProxyHost", "old");
  {
    TRegistry second;
    OpenUser(second);
    EXPECT_EQ(second.ReadString("ProxyHost"), "old");
    second.WriteBool("Passive", true);
    second.WriteString("ProxyHost", "new");
    EXPECT_EQ(first.ReadString("ProxyHost"), "new");
    EXPECT_TRUE(first.ReadBool("Passive"));
    first.WriteInteger("ProxyPort", 2121);
    EXPECT_EQ(second.ReadInteger("ProxyPort"), 2121);
  }
  EXPECT_EQ(first.ReadString("ProxyHost"), "new");
  EXPECT_EQ(first.ReadInteger("ProxyPort"), 2121);
}

TEST_F(RegistryTest, OpenKeyCreatesOnlyWhenAskedAndTheCreationPersists) {
  TRegistry registry;
  // Opening without create fails and leaves neither the file nor its folder behind.
  EXPECT_FALSE(registry.OpenKey(SettingsKey, false));
  EXPECT_FALSE(fs::exists(userFile_));
  EXPECT_FALSE(fs::exists(folder_.PathOf("user")));

  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteInteger("Passive", 1);
  const std::string text = ReadFileBytes(userFile_);
  // A created file begins with the format's header line, and every ancestor of the key gets its
  // own header.
  EXPECT_EQ(text.rfind("Ferrowyn registry 1\n", 0), 0u) << text;
  for (const char* parent : {"[\\Software]\n", "[\\Software\\Quillmere Ltd]\n", "[\\Software\\Quillmere Ltd\\Portulan]\n"})
    EXPECT_NE(text.find(parent), std::string::npos) << parent << "\n" << text;

  // A failed open keeps the key that was open.
  EXPECT_FALSE(registry.OpenKey("\\Software\\Missing", false));
  EXPECT_EQ(registry.ReadInteger("Passive"), 1);

  TRegistry other;
  // The leading separator is optional and a trailing one is ignored.
  EXPECT_TRUE(other.OpenKey("Software\\Quillmere Ltd\\Portulan\\Default\\", false));
  EXPECT_EQ(other.ReadInteger("Passive"), 1);
  // A parent key shows only its own values, not those of its children.
  EXPECT_TRUE(other.OpenKey("\\Software", false));
  EXPECT_FALSE(other.ValueExists("Passive"));
  EXPECT_FALSE(other.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default\\Sub", false));

  // A created key that holds no values yet is there for the next open as well.
  ASSERT_TRUE(other.OpenKey("\\Software\\Empty\\Leaf", true));
  TRegistry third;
  EXPECT_TRUE(third.OpenKey("\\software\\empty\\leaf", false));
}

// Every shape of a machine root that cannot be written: the settings then fall back to the user root.
TEST_F(RegistryTest, UnwritableMachineRootFailsToOpenAndTheUserRootTakesOver) {
  // Builds the unusable shapes: a regular file where a folder is needed, a folder in place of the
  // file, and links that point to nothing or to a folder.
  WriteFileBytes(folder_.PathOf("afile"), "not a folder");
  fs::create_directories(folder_.PathOf("adir/registry.reg"));
  fs::create_directories(folder_.PathOf("real"));
  fs::create_symlink(folder_.PathOf("real/missing.reg"), folder_.PathOf("dangling.reg"));
  fs::create_symlink(folder_.PathOf("real"), folder_.PathOf("tofolder.reg"));
  struct Case { const char* description; std::string path; };
  const Case cases[] = {
      {"file below a regular file", folder_.PathOf("afile/registry.reg")},
      {"folder below a regular file", folder_.PathOf("afile/sub/registry.reg")},
      {"a folder in place of the file", folder_.PathOf("adir/registry.reg")},
      {"a symbolic link to nothing in place of the file", folder_.PathOf("dangling.reg")},
      {"a symbolic link to a folder in place of the file", folder_.PathOf("tofolder.reg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScopedEnvironment machine("FERROWYN_REGISTRY_MACHINE", c.path.c_str());
    TRegistry registry(TRegistryRoot::HKEY_LOCAL_MACHINE);
    // Both the creating open and the plain open fail. The handle then has no key, so the write
    // throws. Switching RootKey on the same handle to the user root works.
    EXPECT_FALSE(registry.OpenKey(SettingsKey, true));
    EXPECT_FALSE(registry.OpenKey(SettingsKey, false));
    EXPECT_THROW(registry.WriteInteger("Passive", 1), ERegistryException);
    registry.RootKey = TRegistryRoot::HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteInteger("Passive", 1);
    EXPECT_EQ(registry.ReadInteger("Passive"), 1);
  }
  // The dangling link's target was never created: a failed open creates nothing through the link.
  EXPECT_FALSE(fs::exists(folder_.PathOf("real/missing.reg")));
  EXPECT_TRUE(fs::is_empty(folder_.PathOf("real")));
}

// Dotfile managers put the settings file in place as a link to their own copy.
TEST_F(RegistryTest, AStoreFileThatIsALinkIsReadAndReplacedAtItsTargetAndStaysALink) {
  fs::create_directories(folder_.PathOf("dotfiles"));
  const std::string target = folder_.PathOf("dotfiles/registry.reg");
  WriteFileBytes(target, "Ferrowyn registry 1\n\n" + SettingsHeader + "\n");
  fs::create_directories(folder_.PathOf("user"));
  // The link is relative and resolves from the link's own folder.
  fs::create_symlink("../dotfiles/registry.reg", userFile_);

  TRegistry registry;
  OpenUser(registry);
  registry.WriteInteger("Passive", 1);
  EXPECT_EQ(registry.ReadInteger("Passive"), 1);

  // After the write the link is still a link with its old target, the target holds the new value,
  // and neither folder keeps a temporary file. The rewrite lands at the target, not over the link.
  EXPECT_TRUE(fs::is_symlink(userFile_));
  EXPECT_EQ(fs::read_symlink(userFile_), "../dotfiles/registry.reg");
  EXPECT_NE(ReadFileBytes(target).find("Passive"), std::string::npos);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(folder_.PathOf("user"))) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, (std::vector<std::string>{"registry.reg"}));
  for (const auto& entry : fs::directory_iterator(folder_.PathOf("dotfiles")))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(RegistryTest, ReadOnlyMachineFileFailsToOpenEvenWhenTheKeyExists) {
  // Root ignores permission bits, so the read-only file would still be writable and the test would
  // prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  {
    TRegistry registry(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteInteger("Passive", 0);
  }
  ASSERT_EQ(chmod(machineFile_.c_str(), 0444), 0);
  TRegistry registry(TRegistryRoot::HKEY_LOCAL_MACHINE);
  // Even an existing key fails to open once its file is read-only, so no handle is handed out
  // whose writes would fail.
  EXPECT_FALSE(registry.OpenKey(SettingsKey, false));
  EXPECT_FALSE(registry.OpenKey(SettingsKey, true));
}

TEST_F(RegistryTest, MachineFileIsCreatedReadableByAllAndKeepsItsMode) {
  TRegistry registry(TRegistryRoot::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  // A new machine file is created 0644. A mode set by hand afterwards (0640) survives the next
  // rewrite, and the user file is never touched.
  EXPECT_EQ(ModeOf(machineFile_), 0644u);
  ASSERT_EQ(chmod(machineFile_.c_str(), 0640), 0);
  registry.WriteInteger("Passive", 1);
  EXPECT_EQ(ModeOf(machineFile_), 0640u);
  EXPECT_FALSE(fs::exists(userFile_));
}

TEST_F(RegistryTest, UserFileIsPrivateInAPrivateFolderAndStaysPrivate) {
  const std::string config = folder_.PathOf("config");
  ScopedEnvironment noOverride("FERROWYN_REGISTRY_USER", nullptr);
  ScopedEnvironment xdg("XDG_CONFIG_HOME", config.c_str());
  const std::string file = config + "/ferrowyn/registry.reg";
  ASSERT_EQ(RegistryFilePath(TRegistryRoot::HKEY_CURRENT_USER), file);

  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  EXPECT_EQ(ModeOf(config + "/ferrowyn"), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  // Unlike the machine file, the user file is forced back to 0600 by the next write.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  registry.WriteString("ProxyPass", "scrambled");
  EXPECT_EQ(ModeOf(file), 0600u);

  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(config + "/ferrowyn")) entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  // Only the store and its lock file remain in the folder; no temporary file is left over.
  EXPECT_EQ(entries, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, EveryWriteIsOnDiskBeforeTheNextOneFails) {
  const std::string moved = folder_.PathOf("moved");
  TRegistry registry;
  OpenUser(registry);
  registry.WriteInteger("First", 1);
  // Each write is in the file by the time it returns.
  EXPECT_NE(ReadFileBytes(userFile_).find("\"First\"=dword:00000001\n"), std::string::npos);
  registry.WriteString("Second", "two");
  EXPECT_NE(ReadFileBytes(userFile_).find("\"Second\"=\"two\"\n"), std::string::npos);

  // The user folder is moved away and a regular file is put in its place, so the next write cannot
  // create its file and must throw.
  fs::rename(folder_.PathOf("user"), moved);
  WriteFileBytes(folder_.PathOf("user"), "now a file");
  EXPECT_THROW(registry.WriteInteger("Third", 3), ERegistryException);

  const std::string movedFile = moved + "/registry.reg";
  ScopedEnvironment user("FERROWYN_REGISTRY_USER", movedFile.c_str());
  TRegistry reader;
  // The moved file still holds both earlier values intact, the failed write added nothing, and no
  // temporary file was left.
  ASSERT_TRUE(reader.OpenKey(SettingsKey, false));
  EXPECT_EQ(reader.ReadInteger("First"), 1);
  EXPECT_EQ(reader.ReadString("Second"), "two");
  EXPECT_FALSE(reader.ValueExists("Third"));
  for (const auto& entry : fs::directory_iterator(moved))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(RegistryTest, HandWrittenLinesParseOneByOneAndBadOnesCountAsAbsent) {
  fs::create_directories(folder_.PathOf("user"));
  // A value before any header (Orphan) belongs to no key. CRLF endings and comment lines are
  // accepted, and hex digits may be upper case. A later duplicate wins, so Upper is 0x2b, and a
  // dword may have fewer than eight digits. Nine digits, a space after '=', or a bad escape make a
  // line invalid. A header that fails to parse hides the values below it until the next valid
  // header, and a differently cased header continues the same key.
  WriteFileBytes(userFile_,
                 "Ferrowyn registry 1\n"
                 "\"Orphan\"=dword:00000001\n" +
                     SettingsHeader + "\r\n"
                     "; a comment\n"
                     "\"Upper\"=dword:0000002A\r\n"
                     "\"ShortDword\"=hex(4):01,02\n"
                     "\"Multi\"=hex(7):61,00,00\n"
                     "\"Raw\"=\"caf\xc3\xa9\"\n"
                     "\"BadEscape\"=\"a\\qb\"\n"
                     "\"Unclosed\"=\"abc\n"
                     "\"AfterQuote\"=\"abc\"x\n"
                     "\"BadHex\"=hex:0g\n"
                     "\"TrailingComma\"=hex:01,\n"
                     "\"TooLong\"=dword:123456789\n"
                     "\"Blank\"= dword:1\n"
                     "garbage line\n"
                     "\"Good\"=\"still read\"\n"
                     "[\\Broken%zz]\n"
                     "\"Hidden\"=dword:00000001\n"
                     "[\\SOFTWARE\\Quillmere Ltd\\Portulan\\Default]\n"
                     "\"Later\"=dword:5\n"
                     "\"Upper\"=dword:0000002b");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  EXPECT_EQ(registry.ReadInteger("Upper"), 0x2b);
  // hex(4) with two bytes keeps its integer type, but reading it throws. hex(7) is of unknown type
  // and cannot be read as a string.
  EXPECT_EQ(registry.GetDataType("ShortDword"), TRegDataType::rdInteger);
  EXPECT_THROW(registry.ReadInteger("ShortDword"), ERegistryException);
  EXPECT_EQ(registry.GetDataType("Multi"), TRegDataType::rdUnknown);
  EXPECT_THROW(registry.ReadString("Multi"), ERegistryException);
  EXPECT_EQ(registry.ReadString("Raw"), "caf\xc3\xa9");
  EXPECT_EQ(registry.ReadString("Good"), "still read");
  EXPECT_EQ(registry.ReadInteger("Later"), 5);
  for (const char* absent :
       {"Orphan", "BadEscape", "Unclosed", "AfterQuote", "BadHex", "TrailingComma", "TooLong", "Blank", "Hidden"})
    EXPECT_FALSE(registry.ValueExists(absent)) << absent;

  // The rewrite keeps entries it cannot read (Multi, ShortDword), merges both headers of the key
  // into one, and drops lines that failed to parse.
  registry.WriteInteger("New", 1);
  const std::string text = ReadFileBytes(userFile_);
  EXPECT_NE(text.find("\"Multi\"=hex(7):61,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ShortDword\"=hex(4):01,02\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Raw\"=\"caf\\xc3\\xa9\"\n"), std::string::npos) << text;
  EXPECT_EQ(CountOf(text, SettingsHeader), 1) << text;
  EXPECT_EQ(text.find("BadEscape"), std::string::npos) << text;
}

TEST_F(RegistryTest, GarbageFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
  // The fixed seed makes the garbage identical on every run.
  std::mt19937 random(8);
  std::string garbage;
  for (int i = 0; i < 64; ++i) garbage += AllBytes();
  for (int i = 0; i < 65536; ++i) garbage += static_cast<char>(random() & 0xFF);
  // Appends truncated constructs: an unclosed header, a lone quote and backslash, a header of 1000
  // '%' signs, and an unfinished hex( type.
  garbage += "\n[\\Software\n\"\\\n[" + std::string(1000, '%') + "]\n\"x\"=hex(";
  fs::create_directories(folder_.PathOf("user"));
  WriteFileBytes(userFile_, garbage);

  TRegistry registry;
  // The garbage holds no readable key, yet a creating open succeeds over it. A missing string
  // reads as "", while a missing integer throws.
  EXPECT_FALSE(registry.OpenKey(SettingsKey, false));
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  EXPECT_FALSE(registry.ValueExists("Passive"));
  EXPECT_EQ(registry.ReadString("ProxyHost"), "");
  EXPECT_THROW(registry.ReadInteger("Passive"), ERegistryException);
  registry.WriteInteger("Passive", 1);

  TRegistry fresh;
  ASSERT_TRUE(fresh.OpenKey(SettingsKey, false));
  EXPECT_EQ(fresh.ReadInteger("Passive"), 1);
  // The next write replaced the garbage with a valid file that begins with the format's header
  // line.
  EXPECT_EQ(ReadFileBytes(userFile_).rfind("Ferrowyn registry 1\n", 0), 0u);
}

// Children write at once into one key; none may lose another's values or leave a torn file.
// "P<child>-<i>", built by appending: "P" + std::string draws a false -Wrestrict from GCC 12 in Release.
std::string ValueName(int child, int i) {
  std::string name(1, 'P');
  name += std::to_string(child);
  name += '-';
  name += std::to_string(i);
  return name;
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
  constexpr int Children = 6;
  constexpr int ValuesEach = 50;
  {
    // The key is created before forking, so a child's plain open fails only if its view of the
    // file is broken; such a child exits with status 2.
    TRegistry registry;
    OpenUser(registry);
  }
  // The pipe serves as a gate: every child blocks in read until the parent closes the write end,
  // and the resulting end of file releases all children together.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < Children; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child must close its copy of the write end, or the read would never see end of file.
      close(gate[1]);
      char byte;
      // Retries a read interrupted by a signal, so the child does not start before the gate opens.
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      int status = 0;
      try {
        TRegistry registry;
        if (!registry.OpenKey(SettingsKey, false)) status = 2;
        for (int i = 0; i < ValuesEach && status == 0; ++i)
          registry.WriteInteger(ValueName(child, i), child * 1000 + i);
      } catch (...) {
        status = 3;
      }
      // _exit ends the forked copy without running destructors, atexit handlers or gtest's own
      // teardown. Status 3 marks an exception.
      _exit(status);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // opens the gate for every child at once

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<int> statuses(Children, -1);
  int running = Children;
  // Polls with WNOHANG under a 60-second deadline. Children still running afterwards are killed
  // and reaped, so none outlives the test.
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    for (int child = 0; child < Children; ++child) {
      int status = 0;
      if (statuses[child] == -1 && waitpid(children[child], &status, WNOHANG) == children[child]) {
        statuses[child] = status;
        --running;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int child = 0; child < Children; ++child) {
    if (statuses[child] != -1) continue;
    kill(children[child], SIGKILL);
    waitpid(children[child], nullptr, 0);
  }
  ASSERT_EQ(running, 0) << "writers did not finish in time";
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  for (int child = 0; child < Children; ++child)
    for (int i = 0; i < ValuesEach; ++i)
      EXPECT_EQ(registry.ReadInteger(ValueName(child, i)), child * 1000 + i);
  const std::string text = ReadFileBytes(userFile_);
  // Exactly 300 value lines means no write was lost or duplicated. Four headers means the settings
  // key and its three ancestors were not repeated by concurrent writers.
  EXPECT_EQ(CountOf(text, "\n\"P"), Children * ValuesEach);
  EXPECT_EQ(CountOf(text, "\n["), 4);
}

TEST(RegistryFilePaths, EnvironmentChoosesEachRootsFile) {
  struct Case {
    const char* userOverride;
    const char* machineOverride;
    const char* xdg;
    const char* home;
    const char* user;
    const char* machine;
  };
  // Overrides win. A trailing slash of XDG_CONFIG_HOME is trimmed. Empty variables count as unset,
  // and a relative XDG path is ignored in favour of HOME/.config. With neither XDG_CONFIG_HOME nor
  // HOME the user path is empty, while the machine path is always the fixed /etc one.
  const Case cases[] = {
      {"/t/u.reg", "/t/m.reg", "/x", "/h", "/t/u.reg", "/t/m.reg"},
      {nullptr, nullptr, "/x/", "/h", "/x/ferrowyn/registry.reg", "/etc/ferrowyn/registry.reg"},
      {"", "", "", "/h", "/h/.config/ferrowyn/registry.reg", "/etc/ferrowyn/registry.reg"},
      {nullptr, nullptr, nullptr, "/h/", "/h/.config/ferrowyn/registry.reg", "/etc/ferrowyn/registry.reg"},
      {nullptr, nullptr, "relative", "/h", "/h/.config/ferrowyn/registry.reg", "/etc/ferrowyn/registry.reg"},
      {nullptr, nullptr, nullptr, nullptr, "", "/etc/ferrowyn/registry.reg"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment user("FERROWYN_REGISTRY_USER", c.userOverride);
    ScopedEnvironment machine("FERROWYN_REGISTRY_MACHINE", c.machineOverride);
    ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(RegistryFilePath(TRegistryRoot::HKEY_CURRENT_USER), c.user) << c.user;
    EXPECT_EQ(RegistryFilePath(TRegistryRoot::HKEY_LOCAL_MACHINE), c.machine) << c.machine;
  }
}

} // namespace
} // namespace ferrowyn
