#pragma once
// Remote names for uploads: the last part of a name may be forced to lower or upper case by the four
// case flags of the settings; folder parts never change. Remote paths use "/" as the separator.
#include <string>
#include <string_view>

namespace ferrowyn {

// Folder part of a remote path, without a trailing "/"; "\" and ":" separate parts too.
std::string ExtractRemoteDir(std::string_view path);
// Last part of a remote path: the text after the last "/", "\" or ":".
std::string ExtractRemoteName(std::string_view path);
// The remote name to store Name under: its last part (after the last "/") in lower or upper case when
// the flags for files or folders ask for it (lower case wins), everything before it byte for byte.
std::string AdjustRemoteNameCase(std::string_view name, bool isFolder);

} // namespace ferrowyn
