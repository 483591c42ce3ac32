/*
 * Finds and prepares the folder for the program's own files: FERROWYN_HOME when set, else the
 * executable's folder when it is private and writable, else an XDG data folder created on demand.
 * Small string helpers take paths apart on "/". Folder creation climbs to the first existing
 * ancestor before making each missing level.
 */
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/Errors.h"
#include "platform/LocalFile.h"

namespace ferrowyn {

namespace {

std::string WithoutTrailingDelimiters(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

[[noreturn]] void RaiseFolderError(int error, const std::string& path) {
  throw EInOutError(error, "Cannot create folder \"" + path + "\": " + std::generic_category().message(error));
}

std::string HomeFolder() {
  std::string home = EnvironmentVariable("HOME");
  if (!home.empty()) return home;
  // sysconf may answer -1 when it sets no limit; 16384 bytes is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // The passwd entry of the real user is asked only when HOME is unset or empty; failing both
  // gives "".
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    home = found->pw_dir;
  return home;
}

} // namespace

std::string ProgramFilePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink adds no NUL and cuts silently, so a length equal to the buffer may be cut: the
    // buffer doubles and the read repeats.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string UserDataFolder() {
  std::string base = EnvironmentVariable("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = HomeFolder();
    if (home.empty()) throw EInOutError(ENOENT, "Cannot find a folder for the program's files: HOME is not set");
    base = IncludeTrailingPathDelimiter(home) + ".local/share";
  }
  const std::string folder = IncludeTrailingPathDelimiter(base) + "ferrowyn";
  ForceDirectories(folder, ProgramFolderMode);
  return folder;
}

std::string ProgramFolder() {
  const std::string configured = EnvironmentVariable("FERROWYN_HOME");
  if (!configured.empty()) return WithoutTrailingDelimiters(configured);
  const std::string programFile = ProgramFilePath();
  if (!programFile.empty()) {
    const std::string folder = ExtractProgramDir(programFile);
    struct stat info{};
    // stat follows links at the folder; the executable's folder is used only when this effective
    // user owns it privately and may write to it.
    if (!folder.empty() && stat(folder.c_str(), &info) == 0 && IsPrivateFolder(info, geteuid()) &&
        access(folder.c_str(), W_OK) == 0)
      return folder;
  }
  return UserDataFolder();
}

bool IsPrivateFolder(const struct stat& info, uid_t user) { return S_ISDIR(info.st_mode) && IsOwnEntry(info, user); }

std::string ExtractProgramDir(std::string_view path) {
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  // "/ferrowyn" has its slash at 0 and gives "/"; "a/b/c" gives "a/b".
  return std::string(path.substr(0, last == 0 ? 1 : last));
}

std::string IncludeTrailingPathDelimiter(std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir) + '/';
}

bool DirectoryExists(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void EnsureDirectory(const std::string& path, mode_t mode) {
  if (DirectoryExists(path)) return;
  // Another process making the same folder meanwhile is no failure.
  if (mkdir(path.c_str(), mode) == 0) return;
  const int error = errno;
  // EEXIST with a folder now in place means another process made it; EEXIST over a file still
  // raises.
  if (!(error == EEXIST && DirectoryExists(path))) RaiseFolderError(error, path);
}

void ForceDirectories(const std::string& path, mode_t mode) {
  const std::string folder = WithoutTrailingDelimiters(path);
  if (folder.empty() || DirectoryExists(folder)) return;
  const std::string parent = ExtractProgramDir(folder);
  // Recursion stops at a name with no "/" (parent "") or at an existing ancestor; parents get the
  // default mode, only Path gets Mode.
  if (!parent.empty() && parent != folder) ForceDirectories(parent);
  EnsureDirectory(folder, mode);
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string ExtractLocalName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ChangeFileExt(std::string_view name, std::string_view extension) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot counts only after the last slash: "dir.d/name" gains the extension, and "a.txt" with
  // ".log" gives "a.log".
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  return std::string(hasExtension ? name.substr(0, dot) : name) + std::string(extension);
}

} // namespace ferrowyn
