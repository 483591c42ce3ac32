#include "platform/Text.h"

#include <charconv>

namespace ferrowyn {

std::string Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  const auto length = static_cast<int64_t>(s.size());
  if (index > length || count <= 0) return {};
  const auto available = length - (index - 1);
  return std::string(s.substr(index - 1, static_cast<size_t>(count < available ? count : available)));
}

int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  const auto at = s.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

void Delete(std::string& s, int index, int count) {
  if (index < 1 || index > static_cast<int64_t>(s.size()) || count <= 0) return;
  s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

std::string_view TrimView(std::string_view s) {
  size_t first = 0, last = s.size();
  while (first < last && Code(s[first]) <= 32) ++first;
  while (last > first && Code(s[last - 1]) <= 32) --last;
  return s.substr(first, last - first);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string_view TrimRightView(std::string_view s) {
  size_t last = s.size();
  while (last > 0 && Code(s[last - 1]) <= 32) --last;
  return s.substr(0, last);
}

template <typename Int>
static bool ParseWhole(std::string_view s, Int& value) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  const auto digits = !plus && !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  Int parsed{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (error != std::errc{} || end != s.data() + s.size()) return false;
  value = parsed;
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) { return ParseWhole(s, value); }
bool TryStrToInt64(std::string_view s, int64_t& value) { return ParseWhole(s, value); }

char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char LowCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string result(s);
  for (auto& c : result) c = UpCase(c);
  return result;
}

std::string LowerCase(std::string_view s) {
  std::string result(s);
  for (auto& c : result) c = LowCase(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = LowCase(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool TryHexToUInt32(std::string_view s, uint32_t& value) {
  if (s.empty()) return false;
  uint64_t parsed = 0;
  for (char c : s) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    parsed = parsed * 16 + static_cast<uint64_t>(digit);
    if (parsed > 0xFFFF'FFFFu) return false;
  }
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) {
      escaped += '%';
      escaped += Hex[code >> 4];
      escaped += Hex[code & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

} // namespace ferrowyn
