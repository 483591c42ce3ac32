#pragma once
// A typed key/value store with two roots, holding the program's settings the way a Windows program
// keeps them in its registry key. Each root is one text file (see RegistryFilePath) in a form modelled
// on the registry editor's export:
//
//   Ferrowyn registry 1
//
//   [\Software\Quillmere Ltd\Portulan\Default]
//   "Passive"=dword:00000001
//   "ProxyHost"="proxy.example"
//   "Cache Path"=expand:"%TEMP%\\cache"
//   "LastUpgradeCheck"=hex:00,00,00,00,00,10,e6,40
//   "Other"=hex(7):61,00,00
//
// In quoted text (value names and string data) "\\" is a backslash, "\"" a quote and "\xHH" any byte;
// every byte below 0x20, 0x7F and every byte above 0x7F is written as "\xHH", so each line is printable
// ASCII and every byte 0..255 round-trips. In key names "%HH" stands for such a byte, "%" or a backslash.
// "dword:" holds a 4-byte DWORD, "expand:" an expandable string (never expanded), "hex:" binary data and
// "hex(N):" the raw bytes of any other type number N. Blank lines and lines starting with ";" are
// comments. A line that does not parse is treated as absent (so is every value below a key header that
// does not parse); the next write rewrites the file without it. Lines are never wrapped.
//
// Every read looks at the file as it is now, so two objects open on one key (in one process or in
// two) see each other's writes at once; a handle parses the file again only when its text has changed
// since the handle last read it. Every write holds an exclusive flock on "<file>.lock" while
// it reads the file, changes it, writes a temporary file beside it, syncs it and renames it over the
// file; readers take no lock and always see a whole file thanks to the rename. The user root's file
// holds scrambled secrets: it is kept at mode 0600 and a missing folder of its own is made 0700. The
// machine root's file keeps its mode (0644 when new). Values are never logged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Errors.h"

namespace ferrowyn {

// Roots of the store.
enum class TRegistryRoot : uint8_t { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

// Value kinds, numbered as the original platform numbers them.
enum class TRegDataType : uint32_t {
  rdUnknown = 0,
  rdString = 1,        // REG_SZ
  rdExpandString = 2,  // REG_EXPAND_SZ
  rdBinary = 3,        // REG_BINARY
  rdInteger = 4,       // REG_DWORD
};

// Failure of a registry operation: no open key, a value of the wrong type, a write that did not persist.
class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// A handle on one key of one root; several handles may be open on the same key at once.
class TRegistry {
public:
  explicit TRegistry(TRegistryRoot root = TRegistryRoot::HKEY_CURRENT_USER);
  // Closes the key.
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The root the next OpenKey uses; changing it does not move a key that is already open.
  TRegistryRoot RootKey;

  // Opens a "\"-separated key path, always counted from the root (a leading "\" changes nothing).
  // Asks for read and write access: false when the root's file cannot be written (or created), or
  // when the key is missing and CanCreate is false. CanCreate creates the key and its parents on
  // disk. On false the previously open key, if any, stays open.
  bool OpenKey(const std::string& key, bool canCreate);
  // Closes the open key, if any.
  void CloseKey();

  // Whether the open key holds a value of that name.
  bool ValueExists(const std::string& name) const;
  // Type of the value; rdUnknown when it is missing or of a type outside the enumeration.
  TRegDataType GetDataType(const std::string& name) const;
  // A 4-byte DWORD as a signed number; ERegistryException when missing, of another type or size.
  int32_t ReadInteger(const std::string& name) const;
  // ReadInteger != 0.
  bool ReadBool(const std::string& name) const;
  // The whole stored bytes of a string or expandable string (NUL bytes included, nothing expanded);
  // "" when missing; ERegistryException for any other type.
  std::string ReadString(const std::string& name) const;
  // A binary value of exactly 8 bytes holding a little-endian IEEE double; ERegistryException otherwise.
  TDateTime ReadDateTime(const std::string& name) const;
  // The bytes of a binary value; ERegistryException when missing or of another type.
  std::string ReadBinaryData(const std::string& name) const;

  // Each write replaces value and type together and is on disk when it returns; ERegistryException
  // when it could not be stored (earlier writes stay stored). A signed 32-bit DWORD.
  void WriteInteger(const std::string& name, int32_t value);
  // A DWORD of 0 or 1.
  void WriteBool(const std::string& name, bool value);
  // A string value (any bytes).
  void WriteString(const std::string& name, const std::string& value);
  // An expandable string value, stored and read back as given.
  void WriteExpandString(const std::string& name, const std::string& value);
  // An 8-byte binary value, the little-endian IEEE double.
  void WriteDateTime(const std::string& name, TDateTime value);
  // A binary value holding the given bytes.
  void WriteBinaryData(const std::string& name, const std::string& bytes);
  // Removes the value; false when there was none.
  bool DeleteValue(const std::string& name);

private:
  // Looks the value up in the file as it is now; false when the key or the value is missing.
  bool Find(const std::string& name, uint32_t& type, std::string& data) const;
  // Writes one value through a locked rewrite of the file; throws when it did not persist.
  void Store(const std::string& name, uint32_t type, std::string data);
  // Throws unless a key is open.
  void RequireOpenKey() const;

  // A key's values as a file's text holds them, with that text.
  struct TReadIndex;
  static std::unique_ptr<TReadIndex> IndexKey(std::string text, const std::vector<std::string>& path);

  bool open_ = false;
  // The root, its file and the key path as they were when the key was opened.
  TRegistryRoot openRoot_ = TRegistryRoot::HKEY_CURRENT_USER;
  std::string file_;
  std::vector<std::string> key_;
  // The open key as this handle last read it.
  mutable std::unique_ptr<TReadIndex> read_;
};

// The file that holds a root: for the user root $FERROWYN_REGISTRY_USER when set and non-empty, else
// $XDG_CONFIG_HOME/ferrowyn/registry.reg ($HOME/.config when XDG_CONFIG_HOME is unset, empty or not
// absolute; "" when HOME is unset too); for the machine root $FERROWYN_REGISTRY_MACHINE when set and
// non-empty, else /etc/ferrowyn/registry.reg.
std::string RegistryFilePath(TRegistryRoot root);

} // namespace ferrowyn
