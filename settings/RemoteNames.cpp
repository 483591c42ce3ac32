#include "settings/RemoteNames.h"

#include "listing/FtpPaths.h"
#include "platform/Text.h"
#include "settings/AppOptions.h"

namespace ferrowyn {

std::string ExtractRemoteDir(std::string_view path) {
  const std::string local = SlashToBackslash(path);
  const size_t at = local.find_last_of("\\:");
  std::string folder;
  if (at != std::string::npos) {
    // A "\" after the first character that follows no other separator is left out; a drive's ":" or a
    // doubled "\" stays with the folder.
    const bool cutBefore = local[at] == '\\' && at > 0 && local[at - 1] != ':' && local[at - 1] != '\\';
    folder = local.substr(0, cutBefore ? at : at + 1);
  }
  return AdjustTrailingSlash(BackslashToSlash(folder), false);
}

std::string ExtractRemoteName(std::string_view path) {
  const size_t at = path.find_last_of("/\\:");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string AdjustRemoteNameCase(std::string_view name, bool isFolder) {
  const bool lower = isFolder ? LowerCaseFolders : LowerCaseFiles;
  const bool upper = isFolder ? UpperCaseFolders : UpperCaseFiles;
  if (!lower && !upper) return std::string(name);
  // Only the text after the last "/" is the name; a ":" or "\" in it is part of the name.
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view last = name.substr(start);
  return std::string(name.substr(0, start)) + (lower ? LowerCase(last) : UpperCase(last));
}

} // namespace ferrowyn
