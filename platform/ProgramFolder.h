#pragma once
// The folder "beside the program" that the program's own files (Temp, Scripts, Data, Profiles,
// DirCache) live in, and the local folder operations used to prepare it. Local paths use "/".
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace ferrowyn {

// Folder for the program's own files: $FERROWYN_HOME when set and non-empty; else the folder of the
// running executable when it is writable and private to this user (IsPrivateFolder); else
// UserDataFolder(). No trailing "/" except for the root.
std::string ProgramFolder();
// The mode a program folder is made with: it holds listings and logs of the user's sites, for the user alone.
constexpr mode_t ProgramFolderMode = 0700;
// Whether a folder whose stat is Info may hold the files of User: a folder that User owns and that neither
// its group nor others may write into (sticky or not), where nobody else can plant a file, a link or a
// folder of theirs under the names the program uses.
bool IsPrivateFolder(const struct stat& info, uid_t user);
// Full path of the running executable (/proc/self/exe); "" when the system does not tell it.
std::string ProgramFilePath();
// "$XDG_DATA_HOME/ferrowyn", or "$HOME/.local/share/ferrowyn" when XDG_DATA_HOME is unset or empty;
// created with its parents when missing (EInOutError when that fails).
std::string UserDataFolder();
// Text before the last "/" of Path; the root keeps its "/" ("/ferrowyn" gives "/"); "" without a "/".
std::string ExtractProgramDir(std::string_view path);
// Text after the last "/" of Path (the whole text without one).
std::string ExtractLocalName(std::string_view path);
// Name with the extension of its last part (from its last ".") replaced by Extension, or Extension added.
std::string ChangeFileExt(std::string_view name, std::string_view extension);
// Dir ending in exactly one "/", for joining a name onto it.
std::string IncludeTrailingPathDelimiter(std::string_view dir);

// Whether Path names an existing folder (a file of that name does not count).
bool DirectoryExists(const std::string& path);
// Creates the folder Path (with Mode, less the umask), one level, unless a folder is there already. Raises
// EInOutError with the errno value, naming the path and the system's text, when it cannot (a file of that
// name: EEXIST).
void EnsureDirectory(const std::string& path, mode_t mode = 0777);
// Like EnsureDirectory, creating missing parent folders first (ordinary folders; Mode is for Path's own).
void ForceDirectories(const std::string& path, mode_t mode = 0777);
// The value of an environment variable; "" when it is unset.
std::string EnvironmentVariable(const char* name);

} // namespace ferrowyn
