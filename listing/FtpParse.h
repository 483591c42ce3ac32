#pragma once
// Turns one line of a LIST reply into the fields of one listing row.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// The server kinds; the kind chooses how listing lines are read. Stored in site profiles as its
// ordinal; a byte value above ftpstAS400 reads lines like a Unix server.
enum class TMFtpServerType : uint8_t {
  ftpstAutoDetect, ftpstDefault, ftpstUNIX, ftpstULTRIX, ftpstClix, ftpstChameleon, ftpstNCSA, ftpstQVT,
  ftpstBSD, ftpstSunOS, ftpstVmsMultinet, ftpstVmsUcx, ftpstMVS, ftpstVM, ftpstVMVPS, ftpstMSFTP,
  ftpstNetTerm, ftpstServU, ftpstWFTPD, ftpstWarFTPD, ftpstNetware, ftpstNetPresenz, ftpstOS2,
  ftpstHP3000, ftpstAS400,
};

// The date text each date already read in one listing gave, by the date's words as the line has them
// ("Mar  3 12:05"): the dates of a listing repeat, and each one's text is worked out once. Holds at most
// MaxDates (then starts again); words longer than MaxKey characters are not kept.
class TListingDateTexts {
public:
  static constexpr size_t MaxKey = 23;
  // The text kept for the date words, or null.
  const std::string* Find(std::string_view words) const;
  void Keep(std::string_view words, const std::string& text);

private:
  static constexpr size_t Slots = 4096, MaxDates = Slots / 2;
  // The key's characters and, in the last byte, its length plus one; all zero for a free slot.
  struct Key {
    uint64_t words[3] = {};
    bool operator==(const Key&) const = default;
  };
  static bool Pack(std::string_view words, Key& key);
  static size_t SlotOf(const Key& key);
  // Open addressing, made on the first Keep; the keys apart from the texts, so that a search reads little.
  std::vector<Key> keys_;
  std::vector<std::string> texts_;
  size_t used_ = 0;
};

// What one listing's reading carries from line to line: a VMS name that wrapped onto the next line, and
// the date texts already worked out. Each listing has its own, emptied when the listing starts.
struct TListingParseState {
  std::string PendingVmsText;
  TListingDateTexts DateTexts;
};

// Reads Line as a listing line of a Kind server. True when it describes an entry. An output the
// line's form does not fill keeps what the caller passed in, so callers reset them per line.
bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir,
                   TListingParseState& state);
// The same for a line read on its own: a wrapped VMS name cannot join the next line.
bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir);

} // namespace ferrowyn

namespace ferrowyn {

// Word N of Text: words are separated by runs of blanks (code 32 only; a tab belongs to its word),
// and a word exists only when a blank follows it, so the last word of a line is "" unless the line
// ends with a blank, and a line that starts with a blank has an empty word 0.
std::string GetWord(std::string_view text, int n);
// Date text of words N, N+1 (and N+2 unless TwoWords) joined by single blanks, read as a Unix list date.
std::string GetDateWords(std::string_view line, int n, bool twoWords);
// The rest of Line after words 0 to N (inner blanks kept, trimmed); Line is first cut at "->".
std::string GetNameAfterWords(std::string_view line, int n);
// From the first "->" to the end of Line, "->" included; "" without one.
std::string GetLinkTarget(std::string_view line);
// False when the text holds a file-like marker (".gz", ".txt", "readme", ...): a link to it is a file.
bool LinkIsDirectory(std::string_view text);
// Ends a line's reading: Link := the link part; a non-empty link decides IsDir. Always true.
bool ApplyLinkRule(std::string_view line, std::string& Link, bool& IsDir);

// The trimmed text after the first Part and the one character after it; without Part in Text (or with an
// empty Part), Text less its first (length of Part) characters, trimmed.
std::string TextAfter(std::string_view text, std::string_view part);
// The forms of Chameleon, VM, VM/VPS, OS/2, HP3000 and AS/400 servers.
bool ParseVmsLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                  bool& IsDir, std::string& pending);
bool ParseMvsLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                  std::string& Attributes, bool& IsDir);
bool ParseChameleonLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date,
                        std::string& Link, std::string& Attributes, bool& IsDir);
bool ParseVmLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                 bool& IsDir);
bool ParseVmVpsLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                    bool& IsDir);
bool ParseOs2Line(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                  std::string& Attributes, bool& IsDir);
bool ParseHp3000Line(std::string_view line, std::string& Name, std::string& Size, std::string& Date,
                     std::string& Link, std::string& Attributes, bool& IsDir);
bool ParseAs400Line(std::string_view line, std::string& Name, std::string& Size, std::string& Link,
                    std::string& Attributes, bool& IsDir);

// Word is not empty and holds ASCII digits only.
bool AllDigits(std::string_view word);
// Offset just past Word, a view into Line.
size_t EndOf(std::string_view line, std::string_view word);
// Every blank-separated word of Text, the last one too (unlike GetWord).
std::vector<std::string_view> ListWords(std::string_view text);
// "12:05", "9:05" or "17:12:00".
bool IsTimeWord(std::string_view word);
// The three-letter month names, January first.
inline constexpr std::string_view MonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Month 1 to 12 of a three-letter month name in any letter case ("Mar", "mar", "MAR"); 0 for anything else.
int MonthOfName(std::string_view word);
// Date text of a numeric listing date ("2005-06-07", "1999/10/12", "24-04-2003", "2004.07.15", "09-26",
// "01-jun-99") and an optional time word ("" for none). False when DateWord has none of these shapes; a
// date of such a shape that does not exist gives the default date text.
bool ReadNumericListDate(std::string_view dateWord, std::string_view timeWord, std::string& date);
// Whether Word has one of those shapes, its text not worked out.
bool IsNumericListDate(std::string_view word);

// Reads an EPLF line ("+" facts "," ... TAB name).
bool ParseEplfLine(std::string_view line, std::string& Name, std::string& Size, bool& IsDir, std::string& Link,
                   std::string& Date);
// Date text of "Mon dd hh:mm" or "Mon dd yyyy"; the default date text when it cannot be read.
std::string ParseUnixListDate(std::string_view text);
// Date text of a DOS listing's "mm-dd-yy" and "hh:mmAM" words; the default date text when unreadable.
std::string ParseDosListDate(std::string_view dateWord, std::string_view timeWord);
// Date text of a count of seconds since 1970-01-01 00:00 (no time-zone shift); default when unreadable.
std::string UnixTimeToStr(std::string_view seconds);

} // namespace ferrowyn
