#pragma once
// The keyed, reversible scrambler that stored passwords pass through: a running 16-bit state whose
// high byte is combined with each character. The raw form goes to the settings store, the
// upper-case hexadecimal form to site profiles. Texts may hold any byte, NUL included.
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowyn {

// Key used for stored passwords unless configuration names another.
inline constexpr std::string_view DefaultStoredPasswordKey = "k.wolvent";
// Key that every stored password is scrambled with, in both stored forms.
std::string StoredPasswordKey();
// Sets the key for stored passwords (the settings layer feeds it from configuration).
void SetStoredPasswordKey(std::string key);

// Text scrambled under Key; same length as Text.
std::string ScrambleStr(std::string_view text, std::string_view key);
// Inverse of ScrambleStr under the same Key.
std::string UnscrambleStr(std::string_view text, std::string_view key);
// Sum of every character code times its position (from 1), modulo 65,536.
uint16_t ScrambleSeed(std::string_view text);
// Each character as two upper-case hexadecimal digits.
std::string StrToHex(std::string_view text);
// Pairs of hexadecimal digits (either case) as characters; a last odd digit is ignored.
// A pair that is not two hexadecimal digits raises EConvertError "'$<pair>' is not a valid integer value".
std::string HexToStr(std::string_view hex);
// Hexadecimal form of Text scrambled under Key (site profiles).
std::string EncodeStoredString(std::string_view text, std::string_view key);
// Inverse of EncodeStoredString; raises EConvertError like HexToStr.
std::string DecodeStoredString(std::string_view hex, std::string_view key);

// What a site profile's "Password" may be, one rule for the profile reader and ferrowyn-scramble-password.
// Why a value of Length characters is none: the reader keeps no more of a value (TIniFile::MaxValueLength),
// and a cut one would be another password. "" when it fits.
std::string StoredPasswordLengthFault(size_t length);
// Why Password cannot be sent at log-in: a line break or NUL, which no command line carries. "" when it can.
std::string PasswordCharacterFault(std::string_view password);

} // namespace ferrowyn
