/*
 * Pure text helpers for paths and listing fields; nothing is shared between calls. The three
 * trailing-separator routines go through one helper and differ only in the separator and in what
 * an empty result becomes. PermissionBits turns permission text into bits, which PermissionOctal
 * then reads as a decimal whose digits are the octal mode.
 */
#include "listing/FtpPaths.h"

#include <algorithm>

#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Only one trailing separator is removed, so "a//" with Add false gives "a/", and with Add true
// "a/" comes back unchanged.
std::string SetTrailingSeparator(std::string_view path, bool add, char separator) {
  std::string result(path);
  if (!result.empty() && result.back() == separator) result.pop_back();
  if (add) result.push_back(separator);
  return result;
}

std::string WithSeparator(std::string_view path, char from, char to) {
  std::string result(path);
  std::replace(result.begin(), result.end(), from, to);
  return result;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading drive prefix: "/C:" or "C:".
size_t DrivePrefixLength(std::string_view path) {
  if (path.size() >= 3 && path[0] == '/' && IsAsciiLetter(path[1]) && path[2] == ':') return 3;
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return 2;
  return 0;
}

} // namespace

std::string SetTrailingBackslash(std::string_view path, bool add) { return SetTrailingSeparator(path, add, '\\'); }

std::string SetTrailingSlash(std::string_view path, bool add) {
  std::string result = SetTrailingSeparator(path, add, '/');
  // The result is empty only for "" or "/" with Add false, so the root "/" survives as "/".
  if (result.empty()) result.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict) on that
  return result;
}

std::string AdjustTrailingSlash(std::string_view path, bool append) { return SetTrailingSeparator(path, append, '/'); }

std::string BackslashToSlash(std::string_view path) { return WithSeparator(path, '\\', '/'); }
std::string SlashToBackslash(std::string_view path) { return WithSeparator(path, '/', '\\'); }

std::string LocalPathToRemote(std::string_view path) {
  constexpr size_t MaxRemotePath = 999;
  // The prefix is dropped before the cut, so the 999 characters kept all come after it:
  // "C:\dir\f.txt" gives "/dir/f.txt".
  path.remove_prefix(DrivePrefixLength(path));
  return BackslashToSlash(path.substr(0, MaxRemotePath));
}

std::string ExtractFileBaseName(std::string_view path) {
  const auto cut = path.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.size() <= 4) return {};
  return std::string(name.substr(0, name.size() - 4));
}

std::string MakeCacheFileName(std::string_view name, char replacement) {
  std::string result(name);
  for (auto& c : result) {
    switch (c) {
      case '/':
      case '\\': c = '-'; break;
      case '"':
      case '*':
      case ':':
      case '?': c = replacement; break;
      default: break;
    }
  }
  return result;
}

uint16_t PermissionBits(std::string_view text) {
  constexpr std::string_view Letters = "rwxrwxrwx";
  uint16_t bits = 0;
  // Any other character at position p, "-" included, leaves bit p clear: "rw-r--r--" sets bits 0,
  // 1, 3 and 6.
  for (size_t p = 0; p < Letters.size() && p < text.size(); ++p)
    if (LowCase(text[p]) == Letters[p]) bits |= static_cast<uint16_t>(1u << p);
  return bits;
}

int32_t PermissionOctal(uint16_t bits) {
  // Each group of three bits forms one decimal digit: bits 0, 1, 3 and 6 give 400 + 200 + 40 + 4 =
  // 644.
  constexpr int32_t Weights[9] = {400, 200, 100, 40, 20, 10, 4, 2, 1};
  int32_t result = 0;
  for (int bit = 0; bit < 9; ++bit)
    if (bits & (1u << bit)) result += Weights[bit];
  return result;
}

std::string IntToStrZeroPad(int32_t value, int width) {
  constexpr int MaxWidth = 255;
  std::string result = std::to_string(value);
  const auto field = static_cast<size_t>(std::clamp(width, 0, MaxWidth));
  if (result.size() < field) result.insert(0, field - result.size(), '0');
  return result;
}

int CountFields(std::string_view text, char separator) {
  return static_cast<int>(std::count(text.begin(), text.end(), separator)) + 1;
}

std::string GetField(std::string_view text, int index, char separator) {
  if (index < 1 || index > CountFields(text, separator)) return {};
  // The appended separator gives the last field an end to find; field 2 of "a; b ;c" is " b ",
  // trimmed to "b".
  const std::string terminated = std::string(text) + separator;
  size_t start = 0;
  for (int k = 1; k < index; ++k) start = terminated.find(separator, start) + 1;
  const size_t end = terminated.find(separator, start);
  return Trim(std::string_view(terminated).substr(start, end - start));
}

bool HasField(std::string_view list, std::string_view value, char separator) {
  for (size_t start = 0;;) {
    const size_t end = list.find(separator, start);
    // Once no separator remains, end is npos and the substring runs to the end of List, so the
    // last field is compared before the loop stops.
    if (SameText(TrimView(list.substr(start, end - start)), value)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // An empty field is examined after the last one, which is what lets "" match every list.
  return value.empty();
}

int FindFieldLine(const std::vector<std::string>& lines, std::string_view value, char separator) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (HasField(lines[i], value, separator)) return static_cast<int>(i);
  return -1;
}

} // namespace ferrowyn
