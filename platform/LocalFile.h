#pragma once
// A local file as the transfers use it: opened read-write (downloads) or read-only (uploads), 64-bit
// sizes and positions, whole writes or a reported failure. Symbolic links at the path are not followed,
// except by OpenForReadingThroughLinks.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowyn {

class TLocalFile {
public:
  TLocalFile() = default;
  ~TLocalFile() { Close(); }
  TLocalFile(const TLocalFile&) = delete;
  TLocalFile& operator=(const TLocalFile&) = delete;
  TLocalFile(TLocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TLocalFile& operator=(TLocalFile&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  // Whether something exists at Path (a dangling symbolic link counts).
  static bool Exists(const std::string& path);
  // Opens an existing regular file for reading and writing, at position 0.
  bool OpenExisting(const std::string& path);
  // Creates a new empty regular file (fails when something exists at Path).
  bool Create(const std::string& path);
  // Opens an existing regular file for reading only (a folder, FIFO or device is refused).
  bool OpenForReading(const std::string& path);
  // The same through symbolic links: the file a link leads to must still be a regular file. Anything else
  // is refused without being opened; a read that would wait fails (EAGAIN) instead.
  bool OpenForReadingThroughLinks(const std::string& path);
  // Opens an existing regular file for writing only, at position 0, without cutting it.
  bool OpenForWriting(const std::string& path);
  // Opens a regular file of this user's own (IsOwnEntry) for appending, creating it for its owner alone
  // (0600) when missing. A link, or a file that someone else made or can reach by another name, at Path
  // is refused and left as it is.
  bool OpenOwnForAppending(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Size in bytes; -1 when it cannot be told.
  int64_t Size() const;
  // The owner and the permission bits of the open file; false when they cannot be told.
  bool OwnerAndMode(uid_t& owner, mode_t& mode) const;
  // When the file was last written, in seconds since 1970-01-01 UTC; false when it cannot be told.
  bool LastWriteTime(int64_t& seconds) const;
  bool SeekToEnd();
  bool Seek(int64_t position);
  // Cuts the file to 0 bytes and goes back to its start.
  bool Truncate();
  // Writes all Count bytes; false when any could not be written.
  bool Write(const void* data, int64_t count);
  // Reads up to Count bytes; the count read, 0 at the end, -1 on a failure.
  int64_t Read(void* buffer, int64_t count);
  // The same from Position on, leaving the file's position where it was.
  int64_t ReadAt(void* buffer, int64_t count, int64_t position);
  // Appends everything from the current position to the end; false on a read failure. With Most, it stops
  // once more than Most bytes have come (a buffer of 64 KiB at most beyond them), leaving the rest unread.
  bool ReadToEnd(std::string& data, size_t most = SIZE_MAX);
  // Closes the file; false when the close reported a failure.
  bool Close();
  // Why the last open or read failed, as the system words it ("Permission denied", "Is a directory"); ""
  // when nothing failed since the file was opened.
  std::string FailureReason() const;

private:
  // With O_NONBLOCK in Flags, the file stays non-blocking once open.
  bool Open(const std::string& path, int flags, mode_t mode = 0644, bool followLinks = false);
  // Whether Info is a regular file's; if not, notes why as the failure.
  bool IsRegularFile(const struct stat& info);
  // Keeps errno as the reason of a failure.
  void NoteFailure();
  static constexpr int NotRegularFile = -1;  // an entry that is no regular file (a FIFO, a device)
  int fd_ = -1;
  int failure_ = 0;                          // errno of the last failed open or read, or NotRegularFile
};

// Whether an entry whose lstat or fstat is Info is User's alone, so that what is written into it or below
// it reaches nobody else: owned by User, and either a regular file with no other name (no hard link) or a
// folder that neither its group nor others may write into. A symbolic link, FIFO or device never is.
bool IsOwnEntry(const struct stat& info, uid_t user);

// Puts Bytes at Path as a whole: written to a new file beside it (with Mode) and renamed over it, so Path
// holds either its old content or all of the new. Durable also syncs the data and then the rename.
// False with errno set when it could not; no temporary file is left behind.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode, bool durable);
// The same with the bytes made piece by piece, so that a large file needs no copy of it in memory: Next
// sets Piece (valid until its next call) and answers whether more pieces follow.
bool ReplaceFileContents(const std::string& path, const std::function<bool(std::string_view& piece)>& next,
                         mode_t mode, bool durable);

} // namespace ferrowyn
