/*
 * Scrambles text reversibly under a key and converts between the raw and hexadecimal forms of
 * stored passwords. Transform seeds a 16-bit state from the key's hexadecimal spelling, combines
 * each character with the state's high byte by XOR, then advances the state. The stored-password
 * key is one process-wide string, read and replaced under a mutex. EncodeStoredString and
 * DecodeStoredString chain the scrambler with the hexadecimal conversions in opposite orders.
 */
#include "listing/Scrambler.h"

#include <mutex>

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Multiplier and addend of the state. They must never change once passwords are stored.
constexpr uint32_t ScrambleMultiplier = 0x9A3D;
constexpr uint32_t ScrambleAddend = 0x5C17;

// Guards every read and replacement of the string that KeyStore holds.
std::mutex keyMutex;
std::string& KeyStore() {
  // Built from the default on the first call; SetStoredPasswordKey replaces it for every later
  // reader.
  static std::string key(DefaultStoredPasswordKey);
  return key;
}

enum class Direction { Scramble, Unscramble };

std::string Transform(std::string_view text, std::string_view key, Direction direction) {
  // The seed is taken from the key's hexadecimal spelling, so every byte of the key, NUL included,
  // affects it.
  uint32_t state = ScrambleSeed(StrToHex(key));
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned in = Code(text[i]);
    // The state is kept to 16 bits, so state >> 8 lies in 0..255 and only the low byte of the code
    // changes.
    const unsigned out = in ^ (state >> 8);
    result[i] = static_cast<char>(out);
    // Both directions advance with the scrambled character, so each undoes the other.
    const unsigned scrambled = direction == Direction::Scramble ? out : in;
    state = ((state + scrambled) * ScrambleMultiplier + ScrambleAddend) & 0xFFFF;
  }
  return result;
}

} // namespace

std::string StoredPasswordKey() {
  std::lock_guard lock(keyMutex);
  // Returns a copy, so a later SetStoredPasswordKey does not alter a key a caller already holds.
  return KeyStore();
}

void SetStoredPasswordKey(std::string key) {
  std::lock_guard lock(keyMutex);
  KeyStore() = std::move(key);
}

std::string ScrambleStr(std::string_view text, std::string_view key) {
  return Transform(text, key, Direction::Scramble);
}

std::string UnscrambleStr(std::string_view text, std::string_view key) {
  return Transform(text, key, Direction::Unscramble);
}

uint16_t ScrambleSeed(std::string_view text) {
  uint32_t sum = 0;
  // Example: for "AB" the sum is 65×1 + 66×2 = 197; the mask keeps only the low 16 bits of a
  // larger sum.
  for (size_t i = 0; i < text.size(); ++i) sum += Code(text[i]) * static_cast<uint32_t>(i + 1);
  return static_cast<uint16_t>(sum & 0xFFFF);
}

std::string StrToHex(std::string_view text) {
  constexpr char Digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size() * 2);
  for (char c : text) {
    result.push_back(Digits[Code(c) >> 4]);
    result.push_back(Digits[Code(c) & 0x0F]);
  }
  return result;
}

std::string HexToStr(std::string_view hex) {
  std::string result;
  result.reserve(hex.size() / 2);
  // The bound i + 1 < size stops before a lone last digit: for "414" only "41" is read.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0)
      throw EConvertError("'$" + std::string(hex.substr(i, 2)) + "' is not a valid integer value");
    result.push_back(static_cast<char>(high * 16 + low));
  }
  return result;
}

std::string EncodeStoredString(std::string_view text, std::string_view key) {
  return StrToHex(ScrambleStr(text, key));
}

std::string DecodeStoredString(std::string_view hex, std::string_view key) {
  return UnscrambleStr(HexToStr(hex), key);
}

std::string StoredPasswordLengthFault(size_t length) {
  if (length <= TIniFile::MaxValueLength) return {};
  return "at " + std::to_string(length) + " characters it is longer than the " +
         std::to_string(TIniFile::MaxValueLength) + " that a profile value may hold";
}

std::string PasswordCharacterFault(std::string_view password) {
  return HasLineBreak(password) ? "it holds a line break or NUL character, which no log-in can send" : "";
}

} // namespace ferrowyn
