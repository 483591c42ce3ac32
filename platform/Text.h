#pragma once
// Text helpers over 8-bit strings. Positions count from 1 and out-of-range arguments clamp
// instead of throwing, so parsers can cut columns from short or odd lines safely.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// Code of a byte as 0..255; every classification goes through it so bytes >= 0x80 behave.
constexpr unsigned Code(char c) { return static_cast<unsigned char>(c); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Count characters from position Index (from 1). Index < 1 counts as 1; past the end or Count <= 0 gives "".
std::string Copy(std::string_view s, int index, int count);
// Position (from 1) of the first Sub in S; 0 when absent or when Sub is empty.
int Pos(std::string_view sub, std::string_view s);
// Removes Count characters from position Index; nothing when Index is outside 1..length.
void Delete(std::string& s, int index, int count);

// Without leading and trailing characters of code 32 or less.
std::string Trim(std::string_view s);
std::string_view TrimView(std::string_view s);
// Without trailing characters of code 32 or less; leading ones stay.
std::string_view TrimRightView(std::string_view s);

// The lines of Text: a line ends at CR, LF or CR LF, a final line end adds no empty line ("" has none,
// "\n" one empty line); every other byte, NUL included, belongs to its line.
std::vector<std::string> SplitLines(std::string_view text);

// Whole-text decimal integers: an optional sign and ASCII digits, nothing else, in range.
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);

// Letter case of ASCII letters only: other bytes (UTF-8 names among them) are never altered or conflated.
// This is also the rule wherever names and extensions are compared "without regard to case".
char UpCase(char c);
char LowCase(char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);
// Whole-text hexadecimal numbers: one or more hexadecimal digits, nothing else, at most 0xFFFFFFFF.
bool TryHexToUInt32(std::string_view s, uint32_t& value);
// CR, LF or NUL: inside a command, or a name that goes into one, they would end it and start another.
bool HasLineBreak(std::string_view text);
// Text with every control byte (below 0x20, and 0x7F) as "%" and two upper-case hexadecimal digits, so that
// text a server sent cannot carry terminal escape sequences into a file name or onto a terminal; every
// other byte stays.
std::string EscapeControlBytes(std::string_view text);
// Text for a terminal: as EscapeControlBytes, and also the C1 controls (U+0080 to U+009F; U+009B is a
// terminal's CSI) and every byte that is not part of well-formed UTF-8 as "%" and two digits, byte by byte.
// Well-formed UTF-8 text ("Gr\xC3\xBC\xC3\x9F") stays as it is.
std::string EscapeForTerminal(std::string_view text);

} // namespace ferrowyn
