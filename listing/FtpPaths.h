#pragma once
// Small text routines shared across the system: trailing separators, remote forms of local-style
// paths, cache-safe names, permission text as an octal mode, zero-padded numbers and fields of
// separator-delimited lists. Remote paths use "/", the Windows-style paths some servers report "\".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// Path without one trailing "\" (only one, however many stand there), then with one "\" when Add.
std::string SetTrailingBackslash(std::string_view path, bool add);
// The same with "/"; an empty result becomes the root "/".
std::string SetTrailingSlash(std::string_view path, bool add);
// The same, except that an empty result stays empty.
std::string AdjustTrailingSlash(std::string_view path, bool append);
// Every "\" turned into "/".
std::string BackslashToSlash(std::string_view path);
// Every "/" turned into "\".
std::string SlashToBackslash(std::string_view path);
// A drive-style path ("/C:/x", "C:\x") as a remote path ("/x"): a leading drive prefix is dropped
// when there is one, "\" becomes "/", and at most 999 characters are kept.
std::string LocalPathToRemote(std::string_view path);
// File name after the last "\", "/" or ":" without its last four characters (".ext"); "" when the
// name has four characters or fewer.
std::string ExtractFileBaseName(std::string_view path);
// Name made safe as a file name of the listing cache: "/" and "\" become "-", the double quotation
// mark, "*", ":" and "?" become Replacement; the length never changes.
std::string MakeCacheFileName(std::string_view name, char replacement);
// The permission letters "rwxrwxrwx" of the first nine characters of Text, in either letter case,
// as bits 0 (owner read) to 8 (others execute).
uint16_t PermissionBits(std::string_view text);
// Bits of PermissionBits as the decimal number whose digits read as the octal mode (0 to 777).
int32_t PermissionOctal(uint16_t bits);
// Decimal text of Value padded with leading "0" to Width characters (Width capped at 255; 0 or less
// gives the plain text). Meant for values of zero or more.
std::string IntToStrZeroPad(int32_t value, int width);
// Number of Separator characters in Text plus one.
int CountFields(std::string_view text, char separator);
// Field Index (from 1) of Text, trimmed; "" when Index is outside 1..CountFields.
std::string GetField(std::string_view text, int index, char separator);
// Whether a field of List, trimmed, equals Value without regard to case. The empty Value is found in
// every list, the empty list included: callers rely on an empty filter matching everything.
bool HasField(std::string_view list, std::string_view value, char separator);
// Index (from 0) of the first line for which HasField holds, or -1.
int FindFieldLine(const std::vector<std::string>& lines, std::string_view value, char separator);

} // namespace ferrowyn
