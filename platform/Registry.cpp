/*
 * Stores registry-style keys and typed values for each TRegistryRoot in one text file: a header
 * line, then a "[\part\part]" line per key followed by one "name"=data line per value. Every write
 * runs through UpdateStore, which takes an exclusive flock on a ".lock" file beside the store,
 * re-reads and parses the file into a THive, applies one change and replaces the file whole, so
 * writers in several processes keep each other's values. Reads re-read the file on each call and
 * rebuild the open key's TReadIndex only when the text differs from the cached one. OpenKey must
 * succeed before any read or write; key parts and value names match without regard to case.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/LocalFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

constexpr char FileHeader[] = "Ferrowyn registry 1";
// 64 << 20 is 67108864 bytes; a larger file is treated as unreadable instead of being loaded.
constexpr int64_t MaxFileSize = 64 << 20;
constexpr char HexDigits[] = "0123456789abcdef";

// Type numbers as kept in TValue; FormatData gives these four a form of their own and writes any
// other number as hex(n).
constexpr uint32_t RegSz = 1;
constexpr uint32_t RegExpandSz = 2;
constexpr uint32_t RegBinary = 3;
constexpr uint32_t RegDword = 4;

struct TValue {
  std::string name;
  uint32_t type = 0;
  std::string data;
};

struct TKey {
  // Parts in the spelling kept in the file; an empty path is the root key.
  std::vector<std::string> path;
  std::vector<TValue> values;
};

// The keys of a file in file order, and where each lies by its path compared without regard to case.
struct THive {
  std::vector<TKey> keys;
  // Maps IndexName of a path to its position in keys; positions stay valid because keys are only
  // ever appended to.
  std::unordered_map<std::string, size_t> index;
};

std::string SystemText(int error) { return std::generic_category().message(error); }

// --- Key paths and the in-memory form of a file ---

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty parts are dropped, so "\A\\B\" and "A\B" both give ["A", "B"].
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Adds one part of a key path to the index name of its parent: the part without regard to case, behind
// its length (a part may hold any byte).
void AppendIndexPart(std::string& indexName, std::string_view part) {
  // The length in front keeps apart paths whose joined text would match: ["ab"] gives "2:" and a
  // part, while ["a","b"] gives "1:", a part, "1:" and a part.
  indexName += std::to_string(part.size());
  indexName += ':';
  indexName += UpperCase(part);
}

std::string IndexName(const std::vector<std::string>& path) {
  std::string indexName;
  for (const std::string& part : path) AppendIndexPart(indexName, part);
  return indexName;
}

TKey* FindKey(THive& hive, const std::vector<std::string>& path) {
  const auto found = hive.index.find(IndexName(path));
  return found == hive.index.end() ? nullptr : &hive.keys[found->second];
}

// The key and its missing parents; every part keeps the spelling it already has anywhere in the hive. A
// key is only ever made with its parents, and a part takes the spelling of the first key made with its
// path, so the parent of that path holds the spelling to keep.
TKey& CreateKey(THive& hive, const std::vector<std::string>& path) {
  if (TKey* existing = FindKey(hive, path)) return *existing;
  std::vector<std::string> spelled;
  std::string indexName;
  for (const std::string& part : path) {
    AppendIndexPart(indexName, part);
    spelled.push_back(part);
    // An existing prefix lends its stored spelling to spelled, so a child made as "SOFTWARE\Foo"
    // under an existing "Software" is stored as "Software\Foo".
    if (const auto found = hive.index.find(indexName); found != hive.index.end()) {
      spelled.back() = hive.keys[found->second].path.back();
    } else {
      // The index entry is added with the position that the key pushed next will take.
      hive.index.emplace(indexName, hive.keys.size());
      hive.keys.push_back({spelled, {}});
    }
  }
  if (path.empty()) {  // the root itself
    hive.index.emplace(indexName, hive.keys.size());
    hive.keys.push_back({path, {}});
  }
  // The full path was absent (checked first), so the last pass of the loop pushed a new key and
  // back() is it; for the root, the push just above.
  return hive.keys.back();
}

TValue* FindValue(TKey& key, std::string_view name) {
  // A linear scan with SameText; SetValue keeps at most one value for each such name.
  for (TValue& value : key.values)
    if (SameText(value.name, name)) return &value;
  return nullptr;
}

void SetValue(TKey& key, const std::string& name, uint32_t type, std::string data) {
  // An existing value keeps its name's old spelling and only takes the new type and data.
  if (TValue* value = FindValue(key, name)) {
    value->type = type;
    value->data = std::move(data);
  } else {
    key.values.push_back({name, type, std::move(data)});
  }
}

// --- Text form ---

void AppendHexByte(std::string& out, unsigned code) {
  // Lowercase digits, high nibble first: 0x0a gives "0a".
  out += HexDigits[code >> 4];
  out += HexDigits[code & 15];
}

// Printable ASCII, space to tilde; every other byte is escaped when written.
bool IsPlainByte(unsigned code) { return code >= 0x20 && code < 0x7F; }

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Backslash and quote are escaped first since they are printable; a tab becomes \x09.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (IsPlainByte(Code(c))) {
      out += c;
    } else {
      out += "\\x";
      AppendHexByte(out, Code(c));
    }
  }
  return out + '"';
}

std::string EscapeKeyPart(std::string_view part) {
  std::string out;
  for (char c : part) {
    // A backslash would split the part on reading and % starts an escape, so both are written as
    // %5c and %25, like any unprintable byte.
    if (c == '%' || c == '\\' || !IsPlainByte(Code(c))) {
      out += '%';
      AppendHexByte(out, Code(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexList(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    AppendHexByte(out, Code(bytes[i]));
  }
  return out;
}

std::string LittleEndianBytes(uint64_t value, size_t count) {
  std::string bytes(count, '\0');
  // Least significant byte first: 0x01020304 with Count 4 gives bytes 04 03 02 01.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  // The inverse of LittleEndianBytes: bytes 04 03 02 01 give 0x01020304.
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | Code(bytes[i]);
  return value;
}

std::string FormatData(const TValue& value) {
  switch (value.type) {
  case RegSz: return Quote(value.data);
  case RegExpandSz: return "expand:" + Quote(value.data);
  case RegBinary: return "hex:" + HexList(value.data);
  case RegDword:
    // Only four-byte data has the dword form; any other length falls through to the hex(4) form so
    // no byte is lost.
    if (value.data.size() == 4) {
      std::string out = "dword:";
      const auto number = static_cast<uint32_t>(LittleEndian(value.data));
      // Printed most significant byte first, so stored bytes 04 03 02 01 show as dword:01020304.
      for (int shift = 24; shift >= 0; shift -= 8) AppendHexByte(out, (number >> shift) & 0xFF);
      return out;
    }
    break;
  default: break;
  }
  std::string type;
  // The type in hex with no leading zeros but at least one digit: type 0 gives "0", type 27 gives
  // "1b".
  for (uint32_t rest = value.type; type.empty() || rest != 0; rest >>= 4) type.insert(type.begin(), HexDigits[rest & 15]);
  return "hex(" + type + "):" + HexList(value.data);
}

std::string Serialize(const THive& hive) {
  std::string out = std::string(FileHeader) + "\n";
  // Keys come out in the order they were first made or read, each after a blank line; the root is
  // written as "[\]".
  for (const TKey& key : hive.keys) {
    out += "\n[";
    if (key.path.empty()) out += '\\';
    for (const std::string& part : key.path) out += '\\' + EscapeKeyPart(part);
    out += "]\n";
    for (const TValue& value : key.values) out += Quote(value.name) + '=' + FormatData(value) + '\n';
  }
  return out;
}

bool HexPair(std::string_view s, size_t at, char& byte) {
  if (at + 2 > s.size()) return false;
  const int high = HexDigitValue(s[at]);
  const int low = HexDigitValue(s[at + 1]);
  if (high < 0 || low < 0) return false;
  byte = static_cast<char>(high * 16 + low);
  return true;
}

// A quoted text starting at Pos; Pos ends after the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::string& text) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  text.clear();
  // Undoes Quote: a backslash may only precede a backslash, a quote, or x with two hex digits; any
  // other escape, or a line that ends before the closing quote, fails.
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (pos >= line.size()) return false;
    const char escaped = line[pos++];
    char byte = 0;
    if (escaped == '\\' || escaped == '"') {
      text += escaped;
    } else if (escaped == 'x' && HexPair(line, pos, byte)) {
      text += byte;
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool ParseWholeQuoted(std::string_view s, std::string& text) {
  size_t pos = 0;
  // The quote must end the text; any trailing character fails the line.
  return ParseQuoted(s, pos, text) && pos == s.size();
}

bool ParseHexList(std::string_view s, std::string& bytes) {
  bytes.clear();
  // Pairs sit at every third position with commas between: "0a,ff" gives bytes 0a ff, "" gives no
  // bytes, and "0a," fails on its trailing comma.
  for (size_t pos = 0; pos < s.size(); pos += 3) {
    char byte = 0;
    if (!HexPair(s, pos, byte)) return false;
    bytes += byte;
    if (pos + 2 < s.size() && (s[pos + 2] != ',' || pos + 3 == s.size())) return false;
  }
  return true;
}

// Texts longer than eight digits are refused before TryHexToUInt32 is asked.
bool ParseHexNumber(std::string_view s, uint32_t& number) { return s.size() <= 8 && TryHexToUInt32(s, number); }

bool ParseValueLine(std::string_view line, TValue& value) {
  size_t pos = 0;
  // The name is a quoted text followed directly by "=", with no spaces around it.
  if (!ParseQuoted(line, pos, value.name) || pos >= line.size() || line[pos] != '=') return false;
  const std::string_view data = line.substr(pos + 1);
  if (data.starts_with('"')) {
    value.type = RegSz;
    return ParseWholeQuoted(data, value.data);
  }
  if (data.starts_with("expand:")) {
    value.type = RegExpandSz;
    return ParseWholeQuoted(data.substr(7), value.data);
  }
  if (data.starts_with("dword:")) {
    uint32_t number = 0;
    if (!ParseHexNumber(data.substr(6), number)) return false;
    value.type = RegDword;
    // The number is kept as four little-endian bytes, the same form WriteInteger stores.
    value.data = LittleEndianBytes(number, 4);
    return true;
  }
  if (data.starts_with("hex:")) {
    value.type = RegBinary;
    return ParseHexList(data.substr(4), value.data);
  }
  if (data.starts_with("hex(")) {
    // The number in hex(n) is the type, so FormatData's output for an unknown type, or for a dword
    // of another length, reads back to the same type and bytes.
    const size_t close = data.find("):");
    return close != std::string_view::npos && ParseHexNumber(data.substr(4, close - 4), value.type) &&
           ParseHexList(data.substr(close + 2), value.data);
  }
  return false;
}

bool ParseKeyLine(std::string_view line, std::vector<std::string>& path) {
  // The path is split on backslashes before decoding, so a %5c inside a part stays inside that
  // part.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  path = SplitKeyPath(line.substr(1, line.size() - 2));
  for (std::string& part : path) {
    std::string decoded;
    for (size_t i = 0; i < part.size(); ++i) {
      char byte = part[i];
      if (byte == '%') {
        // A % needs two hex digits after it; "%g1" or a % at the end makes the whole key line
        // invalid.
        if (!HexPair(part, i + 1, byte)) return false;
        i += 2;
      }
      decoded += byte;
    }
    part = std::move(decoded);
  }
  return true;
}

// Lines that do not parse count as absent; values below a key line that does not parse are dropped too.
THive Parse(std::string_view text) {
  THive hive;
  constexpr size_t None = static_cast<size_t>(-1);
  size_t current = None;
  for (const std::string& line : SplitLines(text)) {
    // Empty lines and lines starting with ";" are skipped without ending the current key.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::vector<std::string> path;
      current = None;
      if (ParseKeyLine(line, path)) {
        TKey* key = &CreateKey(hive, path);
        // The key is kept by position, not by pointer: later CreateKey calls append to keys and
        // may move its elements.
        current = static_cast<size_t>(key - hive.keys.data());
      }
      continue;
    }
    TValue value;
    if (current != None && ParseValueLine(line, value))
      SetValue(hive.keys[current], value.name, value.type, std::move(value.data));
  }
  return hive;
}

// --- The file on disk ---

enum class TFileState { Present, Missing, Unreadable };

TFileState ReadStoreFile(const std::string& path, std::string& text) {
  text.clear();
  TLocalFile file;
  // A failed open is Missing only when nothing is at the path; something there that cannot be
  // opened, such as a folder, is Unreadable.
  if (!file.OpenForReading(path)) return TLocalFile::Exists(path) ? TFileState::Unreadable : TFileState::Missing;
  // Missing leaves Text empty, which parses to an empty hive.
  if (file.Size() > MaxFileSize || !file.ReadToEnd(text)) return TFileState::Unreadable;
  return TFileState::Present;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = ExtractProgramDir(path);
  // A bare file name lies in the current folder, so the folder work happens in ".".
  return folder.empty() ? std::string(".") : folder;
}

// A store file that is a symbolic link (as dotfile managers set up) is read and replaced at its target, which
// keeps the link. Only the file's own path is followed, and only to an existing regular file; the path
// itself otherwise.
std::string FollowStoreLink(const std::string& path) {
  struct stat info{};
  // lstat sees the link itself; a path that is not a link is used unchanged.
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  const std::unique_ptr<char, decltype(&free)> target(realpath(path.c_str(), nullptr), &free);
  // realpath resolves every link in the chain; its result is used only when it names a regular
  // file, otherwise the link's own path.
  return target && stat(target.get(), &info) == 0 && S_ISREG(info.st_mode) ? std::string(target.get()) : path;
}

// Tries what a rewrite needs: the file opens for writing and a new file can be made beside it.
bool CanRewrite(const std::string& path) {
  // The temporary TLocalFile closes again at the end of this statement; only whether it opened
  // matters.
  if (!TLocalFile().OpenForWriting(path)) return false;
  // mkostemp fills the six Xs with a unique name beside the file, where ReplaceFileContents makes
  // its new one.
  std::string probe = path + ".tmp.XXXXXX";
  const int probeFd = mkostemp(probe.data(), O_CLOEXEC);
  if (probeFd < 0) return false;
  close(probeFd);
  unlink(probe.c_str());
  return true;
}

// Closes the descriptor on every way out of UpdateStore, throws included; closing the lock file's
// descriptor also releases its flock.
class TFileDescriptor {
public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }

private:
  int fd_;
};

mode_t StoreFileMode(TRegistryRoot root, const std::string& path) {
  // The user root's file is always written 0600; a machine root's file keeps the permission bits
  // it has, or gets 0644 when no regular file is there.
  if (root == TRegistryRoot::HKEY_CURRENT_USER) return 0600;
  struct stat info{};
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
  return 0644;
}

// flock needs no write access, so a lock file that someone else created may be opened for reading.
int OpenLockFile(TRegistryRoot root, const std::string& lockPath) {
  const mode_t mode = root == TRegistryRoot::HKEY_CURRENT_USER ? 0600 : 0644;
  // O_NOFOLLOW refuses a symbolic link at the lock path; O_CREAT makes the lock file on first use.
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// Read-modify-write of a root's file under its exclusive lock. Change returns false when it changed
// nothing, and then the file is left as it is. Throws ERegistryException with the reason.
void UpdateStore(TRegistryRoot root, const std::string& path, const std::function<bool(THive&)>& change) {
  // With no file path, as for the user root without HOME, nothing can be stored.
  if (path.empty()) throw ERegistryException("no file is configured for this registry root");
  try {
    // The user root's own folder is private: its file holds scrambled secrets.
    ForceDirectories(FolderOf(path), root == TRegistryRoot::HKEY_CURRENT_USER ? 0700 : 0777);
  } catch (const EInOutError& error) {
    throw ERegistryException(error.what());
  }
  const std::string lockPath = path + ".lock";
  TFileDescriptor lock(OpenLockFile(root, lockPath));
  if (lock.Get() < 0) throw ERegistryException("cannot open \"" + lockPath + "\": " + SystemText(errno));
  // Blocks until any other holder of the lock is done; an interrupted wait is retried.
  while (flock(lock.Get(), LOCK_EX) != 0)
    if (errno != EINTR) throw ERegistryException("cannot lock \"" + lockPath + "\": " + SystemText(errno));

  std::string text;
  // An unreadable file stops the update instead of being replaced by a file holding only this
  // change.
  if (ReadStoreFile(path, text) == TFileState::Unreadable) throw ERegistryException("cannot read \"" + path + "\"");
  // Reading and parsing happen only once the lock is held, so a value that another process wrote
  // meanwhile is kept.
  THive hive = Parse(text);
  // Returning false skips the rewrite; the lock is still released as lock goes out of scope.
  if (!change(hive)) return;
  // A durable replace: the data is synced, then the rename, so the file holds either the old text
  // or all of the new.
  if (!ReplaceFileContents(path, Serialize(hive), StoreFileMode(root, path), true))
    throw ERegistryException("cannot replace \"" + path + "\": " + SystemText(errno));
}

} // namespace

struct TRegistry::TReadIndex {
  // The file text this index was built from, compared on each Find to tell whether the file
  // changed.
  std::string text;
  bool keyFound = false;
  std::unordered_map<std::string, TValue> values;  // by name without regard to case
};

std::unique_ptr<TRegistry::TReadIndex> TRegistry::IndexKey(std::string text, const std::vector<std::string>& path) {
  auto index = std::make_unique<TReadIndex>();
  THive hive = Parse(text);
  if (TKey* key = FindKey(hive, path)) {
    index->keyFound = true;
    // Values are moved out of a hive that is dropped right after, keyed by UpperCase of the name
    // so that lookups ignore case.
    for (TValue& value : key->values) index->values.emplace(UpperCase(value.name), std::move(value));
  }
  index->text = std::move(text);
  return index;
}

TRegistry::TRegistry(TRegistryRoot root) : RootKey(root) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  // The file is resolved once, at open; a link at the path is followed to its regular target.
  const std::string file = FollowStoreLink(RegistryFilePath(RootKey));
  if (file.empty()) return false;
  const std::vector<std::string> path = SplitKeyPath(key);
  // An existing file must be rewritable, with room for a new file beside it, even for reading
  // only; a missing one is accepted only with CanCreate.
  if (TLocalFile::Exists(file) ? !CanRewrite(file) : !canCreate) return false;
  std::string text;
  if (ReadStoreFile(file, text) == TFileState::Unreadable) return false;
  std::unique_ptr<TReadIndex> index = IndexKey(std::move(text), path);
  if (!index->keyFound) {
    if (!canCreate) return false;
    try {
      UpdateStore(RootKey, file, [&](THive& hive) {
        // Checked again under the lock, since another process may have made the key after the read
        // above.
        if (FindKey(hive, path)) return false;
        CreateKey(hive, path);
        return true;
      });
    } catch (const ERegistryException&) {
      return false;
    }
  }
  open_ = true;
  openRoot_ = RootKey;
  file_ = file;
  key_ = path;
  // This index may still lack a key just created, but its text no longer matches the file, so the
  // first Find rebuilds it.
  read_ = std::move(index);
  return true;
}

void TRegistry::CloseKey() {
  // Cleared state makes every later read or write throw through RequireOpenKey until OpenKey
  // succeeds again.
  open_ = false;
  file_.clear();
  key_.clear();
  read_.reset();
}

void TRegistry::RequireOpenKey() const {
  if (!open_) throw ERegistryException("No registry key is open");
}

bool TRegistry::Find(const std::string& name, uint32_t& type, std::string& data) const {
  RequireOpenKey();
  std::string text;
  // The file is read again on every call, so changes made by other processes are seen; a file that
  // is missing now reads as empty, with no values.
  if (ReadStoreFile(file_, text) == TFileState::Unreadable)
    throw ERegistryException("Failed to get data for '" + name + "': cannot read \"" + file_ + "\"");
  // The index is replaced only when the text differs from the one it was built from.
  if (!read_ || read_->text != text) read_ = IndexKey(std::move(text), key_);
  const auto found = read_->values.find(UpperCase(name));
  if (found == read_->values.end()) return false;
  type = found->second.type;
  data = found->second.data;
  return true;
}

bool TRegistry::ValueExists(const std::string& name) const {
  uint32_t type = 0;
  std::string data;
  return Find(name, type, data);
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
  uint32_t type = 0;
  std::string data;
  if (!Find(name, type, data)) return TRegDataType::rdUnknown;
  // Types 1 to 4 are cast straight to TRegDataType; any other stored type, as read from a hex(n)
  // line, gives rdUnknown.
  return type >= RegSz && type <= RegDword ? static_cast<TRegDataType>(type) : TRegDataType::rdUnknown;
}

int32_t TRegistry::ReadInteger(const std::string& name) const {
  uint32_t type = 0;
  std::string data;
  // Unlike ReadString, a missing value throws.
  if (!Find(name, type, data)) throw ERegistryException("Failed to get data for '" + name + "'");
  if (type != RegDword || data.size() != 4) throw ERegistryException("Invalid data type for '" + name + "'");
  // Four bytes are read little-endian, then taken as signed: ff ff ff ff gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(data)));
}

bool TRegistry::ReadBool(const std::string& name) const { return ReadInteger(name) != 0; }

std::string TRegistry::ReadString(const std::string& name) const {
  uint32_t type = 0;
  std::string data;
  // A missing value gives "" instead of an exception; a present value of another type still
  // throws.
  if (!Find(name, type, data)) return {};
  if (type != RegSz && type != RegExpandSz) throw ERegistryException("Invalid data type for '" + name + "'");
  return data;
}

std::string TRegistry::ReadBinaryData(const std::string& name) const {
  uint32_t type = 0;
  std::string data;
  if (!Find(name, type, data)) throw ERegistryException("Failed to get data for '" + name + "'");
  if (type != RegBinary) throw ERegistryException("Invalid data type for '" + name + "'");
  return data;
}

TDateTime TRegistry::ReadDateTime(const std::string& name) const {
  const std::string data = ReadBinaryData(name);
  // std::bit_cast from uint64_t needs TDateTime to have eight bytes, so only data of exactly that
  // size is taken.
  if (data.size() != sizeof(TDateTime)) throw ERegistryException("Invalid data type for '" + name + "'");
  return std::bit_cast<TDateTime>(LittleEndian(data));
}

void TRegistry::Store(const std::string& name, uint32_t type, std::string data) {
  RequireOpenKey();
  try {
    UpdateStore(openRoot_, file_, [&](THive& hive) {
      // CreateKey makes the key again when the file no longer holds it.
      SetValue(CreateKey(hive, key_), name, type, std::move(data));
      return true;
    });
  } catch (const ERegistryException& error) {
    // The error is rewrapped with the value's name; the file is left as it was.
    throw ERegistryException("Failed to set data for '" + name + "': " + error.what());
  }
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  // A negative number is stored as its two's complement: -1 becomes bytes ff ff ff ff, written as
  // dword:ffffffff.
  Store(name, RegDword, LittleEndianBytes(static_cast<uint32_t>(value), 4));
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteString(const std::string& name, const std::string& value) { Store(name, RegSz, value); }

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  Store(name, RegExpandSz, value);
}

void TRegistry::WriteDateTime(const std::string& name, TDateTime value) {
  // The bit pattern of the TDateTime goes into sizeof(TDateTime) little-endian bytes, the form
  // ReadDateTime reads back.
  Store(name, RegBinary, LittleEndianBytes(std::bit_cast<uint64_t>(value), sizeof(TDateTime)));
}

void TRegistry::WriteBinaryData(const std::string& name, const std::string& bytes) { Store(name, RegBinary, bytes); }

bool TRegistry::DeleteValue(const std::string& name) {
  RequireOpenKey();
  bool deleted = false;
  try {
    UpdateStore(openRoot_, file_, [&](THive& hive) {
      TKey* key = FindKey(hive, key_);
      TValue* value = key ? FindValue(*key, name) : nullptr;
      if (!value) return false;
      // The value is erased by position, taken from the pointer's distance into values.
      key->values.erase(key->values.begin() + (value - key->values.data()));
      // Deleted tells the caller whether the value was there under the lock; a missing one leaves
      // the file untouched.
      deleted = true;
      return true;
    });
  } catch (const ERegistryException& error) {
    throw ERegistryException("Failed to delete value '" + name + "': " + error.what());
  }
  return deleted;
}

std::string RegistryFilePath(TRegistryRoot root) {
  if (root == TRegistryRoot::HKEY_LOCAL_MACHINE) {
    const std::string configured = EnvironmentVariable("FERROWYN_REGISTRY_MACHINE");
    return configured.empty() ? std::string("/etc/ferrowyn/registry.reg") : configured;
  }
  const std::string configured = EnvironmentVariable("FERROWYN_REGISTRY_USER");
  if (!configured.empty()) return configured;
  std::string base = EnvironmentVariable("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise $HOME/.config is used.
  if (base.empty() || base.front() != '/') {
    const std::string home = EnvironmentVariable("HOME");
    // No HOME gives "", which makes OpenKey fail and UpdateStore throw.
    if (home.empty()) return {};
    base = IncludeTrailingPathDelimiter(home) + ".config";
  }
  return IncludeTrailingPathDelimiter(base) + "ferrowyn/registry.reg";
}

} // namespace ferrowyn
