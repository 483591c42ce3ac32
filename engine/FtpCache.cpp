#include "engine/FtpCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "listing/FtpPaths.h"
#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/LocalFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

struct CacheState {
  std::mutex lock;
  bool prepared = false;
  std::string dir;
  int32_t today = 0;
};

CacheState& State() {
  static CacheState state;
  return state;
}

void PrepareLocked(CacheState& state) noexcept {
  state.prepared = true;
  try {
    state.today = DateToYMD(Date());
    state.dir.clear();
    const std::string folder = IncludeTrailingPathDelimiter(ProgramFolder()) + "DirCache";
    // Listings show what a user may read on a server: the folder is for this user alone. A failure
    // (it exists, or cannot be made now) is ignored; a save that then fails prepares it again.
    (void)mkdir(folder.c_str(), 0700);
    state.dir = IncludeTrailingPathDelimiter(folder);
  } catch (...) {
    // No program folder: the cache stays off until a later preparation finds one.
  }
}

CacheState& PreparedState() {
  CacheState& state = State();
  if (!state.prepared) PrepareLocked(state);
  return state;
}

// Fills Piece with the next rows of the file's text from Row on, about a block at a time; false after the
// last row. The count line comes first.
bool NextTableText(const TMFtpFileInfoList& list, int& row, std::string& piece) {
  static constexpr int Fields[] = {colName, colAttributes, colDate, colSize, colLink, colDescription};
  static constexpr size_t Block = 256 << 10;
  piece.clear();
  if (row == 0) piece = std::to_string(list.Count()) + "\r\n";
  for (; row < list.Count() && piece.size() < Block; ++row)
    for (const int column : Fields) {
      piece += list.Cell(row, column);
      piece += "\r\n";
    }
  return row < list.Count();
}

// Name with its control bytes escaped (EscapeControlBytes), so that a remote path cannot put terminal escape
// sequences into a file name; a NUL, which no file name can hold, becomes "~". Names without control bytes
// stay as they are.
std::string CacheSafeName(std::string name) {
  std::replace(name.begin(), name.end(), '\0', '~');
  return EscapeControlBytes(name);
}

// Whether a cache file may be written into Folder: a folder of this user's alone, not a link to one, so
// that a DirCache planted by someone else never receives a listing.
bool IsOwnCacheFolder(const std::string& folder) {
  struct stat info{};
  return lstat(folder.c_str(), &info) == 0 && IsPrivateFolder(info, geteuid());
}

// The local calendar day a file was last written, as a day number of TDateTime.
bool LastWriteDay(const TLocalFile& file, int64_t& day) {
  int64_t written = 0;
  if (!file.LastWriteTime(written)) return false;
  tm local{};
  const time_t seconds = static_cast<time_t>(written);
  if (localtime_r(&seconds, &local) == nullptr) return false;
  TDateTime date = 0;
  if (!TryEncodeDate(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                     static_cast<uint16_t>(local.tm_mday), date))
    return false;
  day = static_cast<int64_t>(date);
  return true;
}

// Lines ended by LF, a CR before the LF dropped; a last line without LF still counts when it has text.
class LineReader {
public:
  explicit LineReader(std::string_view data) : data_(data) {}

  bool Next(std::string& line) {
    if (data_.empty()) return false;
    auto end = data_.find('\n');
    std::string_view text = data_.substr(0, end);
    data_.remove_prefix(end == std::string_view::npos ? data_.size() : end + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line.assign(text);
    return true;
  }

  size_t Remaining() const { return data_.size(); }

private:
  std::string_view data_;
};

bool ReadCount(LineReader& lines, int& count) {
  std::string text;
  if (!lines.Next(text) || text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (!IsDigit(c)) return false;
  int64_t value = 0;
  if (!TryStrToInt64(text, value) || value > std::numeric_limits<int>::max()) return false;
  // Every row takes six lines of at least one byte each: a larger count cannot be this file's.
  if (static_cast<uint64_t>(value) > lines.Remaining() / 6) return false;
  count = static_cast<int>(value);
  return true;
}

} // namespace

std::string CacheDir() {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  return PreparedState().dir;
}

int32_t CacheToday() {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  return PreparedState().today;
}

void InitCacheDir() noexcept {
  CacheState& state = State();
  std::lock_guard guard(state.lock);
  PrepareLocked(state);
}

int32_t DateToYMD(TDateTime value) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDateSerial(value, year, month, day);
  return year * 10'000 + month * 100 + day;
}

std::string CacheFileName(std::string_view server, std::string_view user, std::string_view path, uint16_t port,
                          bool isFolder) {
  const std::string dir = CacheDir();
  if (dir.empty()) return {};
  std::string key = std::string(server) + "[" + std::to_string(port) + "]-";
  const std::string lowerUser = LowerCase(user);
  // Appended piece by piece: "(" + std::string draws a false -Wrestrict from GCC 12 in Release.
  if (lowerUser != "ftp" && lowerUser != "anonymous") {
    key += '(';
    key += user;
    key += ")-";
  }
  key += path;
  return dir + CacheSafeName(MakeCacheFileName(key, '~')) + ".cache" + (isFolder ? "d" : "f");
}

void SaveCache(const std::string& fileName, const TMFtpFileInfoList& list) noexcept {
  try {
    (void)CacheDir();  // prepares the folder when the program has not
    // A field with a line break would break the line format.
    if (list.HasLineBreakInCells()) return;
    // Written beside the file and renamed over it, so a reader finds the old table or the whole new one.
    // The text goes out a block at a time: a large listing's file is never whole in memory.
    int row = 0;
    std::string piece;
    const auto next = [&](std::string_view& written) {
      const bool more = NextTableText(list, row, piece);
      written = piece;
      return more;
    };
    if (!fileName.empty() && fileName.find('\0') == std::string::npos &&
        IsOwnCacheFolder(ExtractProgramDir(fileName)) && ReplaceFileContents(fileName, next, 0600, false))
      return;
  } catch (...) {
  }
  InitCacheDir();
}

bool LoadCache(const std::string& fileName, TMFtpFileInfoList& list, int32_t expireDays) noexcept {
  try {
    if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
    TLocalFile file;  // a regular file only: a FIFO of that name cannot stall the caller
    if (!file.OpenForReading(fileName)) return false;
    if (expireDays > 0) {
      int64_t written = 0;
      if (!LastWriteDay(file, written) || written + expireDays <= static_cast<int64_t>(std::floor(Date())))
        return false;
    }
    std::string data;
    if (!file.ReadToEnd(data)) return false;
    file.Close();

    list.Clear();
    LineReader lines(data);
    int count = 0;
    if (!ReadCount(lines, count)) return false;
    std::string fields[6];
    for (int row = 0; row < count; ++row) {
      for (std::string& field : fields)
        if (!lines.Next(field)) return false;
      list.Add(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    }
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace ferrowyn
