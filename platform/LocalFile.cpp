/*
 * Wraps one POSIX descriptor in TLocalFile. Every open goes through Open, which refuses symbolic
 * links unless asked, accepts only regular files, and keeps the errno of a failure in failure_ for
 * FailureReason. Reads and writes retry calls that EINTR interrupts. ReplaceFileContents writes a
 * temporary file next to the target, optionally syncs it, and renames it over the target. Readers
 * therefore see either the old contents or the new ones whole.
 */
#include "platform/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ProgramFolder.h"

namespace ferrowyn {
namespace {

// Loops over short writes. A count of 0 returns true without writing. A write that returns 0
// counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const char* bytes, int64_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, static_cast<size_t>(count));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

} // namespace

bool TLocalFile::Exists(const std::string& path) {
  struct stat info{};
  // lstat does not follow a link, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

bool TLocalFile::Open(const std::string& path, int flags, mode_t mode, bool followLinks) {
  // Closing first means reopening the same object does not leak the earlier descriptor.
  Close();
  failure_ = 0;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below like any non-regular file.
  const int fd = open(path.c_str(), flags | (followLinks ? 0 : O_NOFOLLOW) | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    NoteFailure();
    return false;
  }
  struct stat info{};
  if (fstat(fd, &info) != 0) {
    NoteFailure();
    close(fd);
    return false;
  }
  // For a non-regular file, IsRegularFile has already set failure_ (EISDIR or NotRegularFile), so
  // NoteFailure is not called.
  if (!IsRegularFile(info)) {
    close(fd);
    return false;
  }
  // The blocking mode is restored unless the caller asked for O_NONBLOCK itself.
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool TLocalFile::IsRegularFile(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return true;
  failure_ = S_ISDIR(info.st_mode) ? EISDIR : NotRegularFile;
  return false;
}

bool TLocalFile::OpenExisting(const std::string& path) { return Open(path, O_RDWR); }
// O_EXCL with O_NOFOLLOW fails on any existing entry, a symbolic link included.
bool TLocalFile::Create(const std::string& path) { return Open(path, O_RDWR | O_CREAT | O_EXCL); }
bool TLocalFile::OpenForReading(const std::string& path) { return Open(path, O_RDONLY); }
bool TLocalFile::OpenForReadingThroughLinks(const std::string& path) {
  Close();
  failure_ = 0;
  // Told before any open: opening a FIFO lets a writer waiting on it go (into a write that kills it once the
  // FIFO is closed again), and opening a device may do anything. The open checks again, as the entry may be
  // swapped in between.
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) {
    NoteFailure();
    return false;
  }
  // stat follows links here, matching the later open with followLinks set.
  if (!IsRegularFile(info)) return false;
  // Left non-blocking: a kernel file whose read would wait (/proc/kmsg) answers EAGAIN instead.
  return Open(path, O_RDONLY | O_NONBLOCK, 0, true);
}
bool TLocalFile::OpenForWriting(const std::string& path) { return Open(path, O_WRONLY); }
bool TLocalFile::OpenOwnForAppending(const std::string& path) {
  struct stat info{};
  // Ownership is checked after the open, on the opened descriptor. A file of another user, or one
  // with a second hard link, is closed and refused. The mode 0600 applies only when O_CREAT
  // creates the file.
  if (Open(path, O_WRONLY | O_APPEND | O_CREAT, 0600) && fstat(fd_, &info) == 0 && IsOwnEntry(info, geteuid()))
    return true;
  Close();
  return false;
}

bool IsOwnEntry(const struct stat& info, uid_t user) {
  if (info.st_uid != user) return false;
  // A regular file must have exactly one link. A directory must not be writable by group or
  // others. Any other type is never counted as the user's own.
  if (S_ISREG(info.st_mode)) return info.st_nlink == 1;
  return S_ISDIR(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int64_t TLocalFile::Size() const {
  struct stat info{};
  return fd_ >= 0 && fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool TLocalFile::OwnerAndMode(uid_t& owner, mode_t& mode) const {
  struct stat info{};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return false;
  owner = info.st_uid;
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
  mode = info.st_mode & 07777;
  return true;
}

bool TLocalFile::LastWriteTime(int64_t& seconds) const {
  struct stat info{};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return false;
  seconds = info.st_mtim.tv_sec;
  return true;
}

bool TLocalFile::SeekToEnd() { return fd_ >= 0 && lseek(fd_, 0, SEEK_END) >= 0; }
// Succeeds only when lseek lands exactly on position.
bool TLocalFile::Seek(int64_t position) { return fd_ >= 0 && lseek(fd_, position, SEEK_SET) == position; }
// The seek back to 0 makes the next write start at the beginning.
bool TLocalFile::Truncate() { return fd_ >= 0 && ftruncate(fd_, 0) == 0 && Seek(0); }

bool TLocalFile::Write(const void* data, int64_t count) {
  return fd_ >= 0 && WriteAll(fd_, static_cast<const char*>(data), count);
}

int64_t TLocalFile::Read(void* buffer, int64_t count) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = read(fd_, buffer, static_cast<size_t>(count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) NoteFailure();
    // One read only, which may be short: 0 at end of file, -1 with failure_ set on error.
    return got;
  }
}

int64_t TLocalFile::ReadAt(void* buffer, int64_t count, int64_t position) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = pread(fd_, buffer, static_cast<size_t>(count), static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) NoteFailure();
    return got;
  }
}

// errno 0 still records a failure, as EIO.
void TLocalFile::NoteFailure() { failure_ = errno != 0 ? errno : EIO; }

std::string TLocalFile::FailureReason() const {
  if (failure_ == 0) return {};
  if (failure_ == NotRegularFile) return "Not a regular file";
  return std::strerror(failure_);
}

bool TLocalFile::ReadToEnd(std::string& data, size_t most) {
  // Whole buffers only: some kernel files refuse reads of other sizes (/proc/PID/pagemap takes multiples of 8).
  char buffer[65'536];
  // The limit is checked before each read, so up to one buffer past most may be read. With most =
  // 0 one buffer is still read. The data is appended to what data already holds, and true is
  // returned when the limit is passed before end of file.
  for (size_t read = 0; read <= most;) {
    const int64_t got = Read(buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    data.append(buffer, static_cast<size_t>(got));
    read += static_cast<size_t>(got);
  }
  return true;
}

bool TLocalFile::Close() {
  if (fd_ < 0) return true;
  const bool ok = close(fd_) == 0;
  // fd_ is cleared even when close fails, so a second Close returns true.
  fd_ = -1;
  return ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode, bool durable) {
  return ReplaceFileContents(
      path,
      [bytes](std::string_view& piece) {
        // One piece, with false meaning no more follow.
        piece = bytes;
        return false;
      },
      mode, durable);
}

bool ReplaceFileContents(const std::string& path, const std::function<bool(std::string_view& piece)>& next,
                         mode_t mode, bool durable) {
  std::string temporary = path + ".tmp.XXXXXX";
  // mkostemp fills the XXXXXX with a unique suffix and creates the file in the target's folder, so
  // the rename stays within one file system.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600; fchmod sets the requested mode instead. If fchmod
  // fails, next is never called.
  bool written = fchmod(fd, mode) == 0;
  try {
    // next fills piece and returns whether more follow. Its last piece is still written, and a
    // failed write stops the loop.
    for (bool more = written; more;) {
      std::string_view piece;
      more = next(piece);
      written = WriteAll(fd, piece.data(), static_cast<int64_t>(piece.size()));
      more = more && written;
    }
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  written = written && (!durable || fsync(fd) == 0);
  // errno is saved before close can overwrite it. A close failure replaces the error only while
  // writing still counts as successful.
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && rename(temporary.c_str(), path.c_str()) == 0) {
    if (durable) {
      // The rename is durable once the folder is synced; a failure here leaves the new file in place.
      const std::string folder = ExtractProgramDir(path);
      const int folderFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
      }
    }
    return true;
  }
  // A failed rename supplies the error; otherwise the earlier write or sync error is kept. errno
  // is restored after unlink, which may change it.
  if (written) error = errno;
  unlink(temporary.c_str());
  errno = error;
  return false;
}

} // namespace ferrowyn
