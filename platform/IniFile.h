#pragma once
// A read-only INI file (a site profile): "[Section]" headers and "Key=Value" lines, read whole when the
// object is made. Section and key names match without regard to case; the first of duplicate sections or
// keys wins; lines starting with ";" and lines without "=" are ignored; CR LF or LF line ends, and a
// UTF-8 byte-order mark, are taken. A missing or unreadable file reads as empty: every value its default.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn {

class TIniFile {
public:
  explicit TIniFile(const std::string& path);
  // The file's text as already read (by a caller that checked the file first).
  static TIniFile FromText(std::string_view content);

  // The value without surrounding blanks (quotation marks are kept), at most MaxValueLength characters;
  // Default when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // The value's length without surrounding blanks, before ReadString cuts it to MaxValueLength; 0 when missing.
  size_t StoredLength(std::string_view section, std::string_view key) const;
  // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$", within 32 bits; anything else
  // gives Default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // An integer other than 0.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  static constexpr size_t MaxValueLength = 2047;

private:
  TIniFile() = default;
  void Parse(std::string_view content);

  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Section* FindSection(std::string_view name) const;
  // The value's text as stored, or nullptr.
  const std::string* Find(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
};

// The integer forms of TIniFile::ReadInteger; false (Value untouched) for any other text.
bool TryIniInteger(std::string_view text, int32_t& value);

} // namespace ferrowyn
