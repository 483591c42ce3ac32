/*
 * Parses INI text once into a list of sections, each holding its key/value pairs in file order,
 * and answers every read by a case-insensitive linear search. Parse skips the body of a repeated
 * section, while repeated keys are all stored but Find returns the first. ReadString is the base
 * reader: ReadInteger parses its text through TryIniInteger, and ReadBool goes through
 * ReadInteger.
 */
#include "platform/IniFile.h"

#include "platform/LocalFile.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

} // namespace

// The sign is split off only to look for a hex prefix. Decimal text goes on with its sign, while
// hex is negated as unsigned: "-$1" gives 0xFFFFFFFF, which is -1, and "-$FFFFFFFF" gives 1.
bool TryIniInteger(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  size_t prefix = 0;
  if (digits.starts_with("0x") || digits.starts_with("0X"))
    prefix = 2;
  else if (digits.starts_with("$"))
    prefix = 1;
  if (prefix == 0) return TryStrToInt(text, value);
  digits.remove_prefix(prefix);
  uint32_t bits = 0;
  // On failure value is still untouched, because nothing has been written to it yet.
  if (!TryHexToUInt32(digits, bits)) return false;
  // Hexadecimal fills all 32 bits: "$FFFFFFFF" is -1.
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

TIniFile::TIniFile(const std::string& path) {
  TLocalFile file;
  std::string text;
  // A file that fails to open or read leaves sections_ empty; a failed read parses none of the
  // text.
  if (!file.OpenForReading(path) || !file.ReadToEnd(text)) return;
  Parse(text);
}

TIniFile TIniFile::FromText(std::string_view content) {
  TIniFile ini;
  ini.Parse(content);
  return ini;
}

void TIniFile::Parse(std::string_view content) {
  // The mark is dropped only at the very start of the text.
  if (content.starts_with(Utf8Bom)) content.remove_prefix(Utf8Bom.size());
  Section* current = nullptr;  // none before the first header and inside a repeated section
  for (const std::string& rawLine : SplitLines(content)) {
    const std::string_view line = TrimView(rawLine);
    // A line is a comment only when ';' is its first non-blank character; a ';' later in a value
    // stays part of it.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // "[ Main ]" has close = 7, so the six characters after '[' trim to "Main". Without a ']',
      // the rest of the line is the name.
      const std::string name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      current = nullptr;
      // current is reset for every header and only points at an element just emplaced, so growth
      // of sections_ never leaves it dangling.
      if (!FindSection(name)) current = &sections_.emplace_back(Section{name, {}});
      continue;
    }
    const size_t equals = line.find('=');
    // Lines before any header, or in a repeated section, are dropped. The split is at the first
    // '=', so "a=b=c" stores key "a" with value "b=c".
    if (!current || equals == std::string_view::npos) continue;
    current->values.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  for (const Section& section : sections_)
    if (SameText(section.name, name)) return &section;
  return nullptr;
}

const std::string* TIniFile::Find(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (!found) return nullptr;
  for (const auto& [name, value] : found->values)
    if (SameText(name, key)) return &value;
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  const std::string* value = Find(section, key);
  if (!value) return std::string(defaultValue);
  // The cut is in bytes, and StoredLength still reports the full length.
  return value->substr(0, MaxValueLength);
}

size_t TIniFile::StoredLength(std::string_view section, std::string_view key) const {
  const std::string* value = Find(section, key);
  return value ? value->size() : 0;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  int32_t value = defaultValue;
  // A missing key reads as empty text. Any text that does not parse returns defaultValue.
  return TryIniInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  // Passing the default as 1 or 0 makes a missing or unparsable value give back defaultValue. Any
  // other integer, such as 2 or -1, is true.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

} // namespace ferrowyn
