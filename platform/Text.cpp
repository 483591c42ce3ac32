/*
 * Provides 1-based substring helpers that clamp out-of-range positions instead of failing,
 * trimming, strict whole-number and hex parsing, ASCII-only case handling and line splitting. Its
 * escaping functions turn bytes into %XX in uppercase hex. The terminal variant keeps well-formed
 * multi-byte UTF-8 as it is, checked by a local helper. It escapes control bytes, C1 controls and
 * every byte that starts no valid sequence.
 */
#include "platform/Text.h"

#include <algorithm>
#include <charconv>

namespace ferrowyn {

// An index below 1 is raised to 1, and the count is cut to what remains. For example,
// Copy("hello", 4, 10) gives available = 5 - 3 = 2, so the result is "lo".
std::string Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  const auto length = static_cast<int64_t>(s.size());
  if (index > length || count <= 0) return {};
  const auto available = length - (index - 1);
  return std::string(s.substr(index - 1, static_cast<size_t>(count < available ? count : available)));
}

// Returns a 1-based position, with 0 both for no match and for an empty Sub. For example,
// Pos("lo", "hello") is 4.
int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  const auto at = s.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// erase stops at the end of the string, so a count past it is harmless: Delete("hello", 4, 10)
// leaves "hel".
void Delete(std::string& s, int index, int count) {
  if (index < 1 || index > static_cast<int64_t>(s.size()) || count <= 0) return;
  s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

// Bytes whose Code is at most 32 go from both ends; an all-blank input gives an empty view.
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

// from_chars does not take '+', so it is stripped first. The digit check rejects inputs such as
// "+-5", " 5" or "", which leave digits empty or hold a non-digit. Overflow makes from_chars
// report an error, and Value is then left unchanged.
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

// Only ASCII letters change; all other bytes, including ones above 127, pass through.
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

// CRLF counts as one break, and a lone CR or LF as one each. A trailing break adds no empty line,
// and empty text gives no lines. For example, "a\r\n\nb" gives "a", "", "b".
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

// The 64-bit sum is checked after each digit, so "100000000" fails while "0000000FF" passes:
// leading zeros are not limited.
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

// The explicit length 3 puts the NUL into the set; a plain literal would end at it.
bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

namespace {

void AppendPercentEscaped(std::string& out, unsigned char code) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  out += '%';
  out += Hex[code >> 4];
  out += Hex[code & 15];
}

bool IsControlByte(unsigned char code) { return code < 0x20 || code == 0x7F; }

// The length of the well-formed UTF-8 sequence of more than one byte at the start of Text (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  // These bounds exclude overlong forms (E0 followed by less than A0, F0 by less than 90),
  // surrogates (ED above 9F) and values above U+10FFFF (F4 above 8F). For example, E0 80 80 gives
  // 0.
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is checked before later bytes are read, so a sequence cut off at the end of Text
  // gives 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t at = 2; at < length; ++at)
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  return length;
}

} // namespace

std::string EscapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (IsControlByte(static_cast<unsigned char>(c)))
      AppendPercentEscaped(escaped, static_cast<unsigned char>(c));
    else
      escaped += c;
  }
  return escaped;
}

std::string EscapeForTerminal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto code = static_cast<unsigned char>(text[at]);
    if (code < 0x80) {
      if (IsControlByte(code))
        AppendPercentEscaped(escaped, code);
      else
        escaped += text[at];
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(text.substr(at));
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool c1 = length == 2 && code == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    // A bad lead escapes only itself (max turns length 0 into 1), and the next byte is then
    // examined afresh. A C1 pair escapes both bytes, so C2 85 becomes "%C2%85".
    if (length == 0 || c1) {
      for (size_t end = at + std::max<size_t>(length, 1); at < end; ++at)
        AppendPercentEscaped(escaped, static_cast<unsigned char>(text[at]));
      continue;
    }
    escaped.append(text.substr(at, length));
    at += length;
  }
  return escaped;
}

} // namespace ferrowyn
