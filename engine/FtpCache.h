#pragma once
// The listing cache: one text file per server, port, user, remote folder and kind (folder table or
// file table) in the folder "DirCache" of the program folder. The engine writes every complete
// listing; reading a file back is offered for callers that want to skip a listing while it is fresh.
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/FtpFileInfoList.h"
#include "platform/DateTime.h"

namespace ferrowyn {

// Folder the cache files live in, ending in "/"; "" when no program folder can be found.
std::string CacheDir();
// The date the cache folder was last prepared, as year * 10,000 + month * 100 + day.
int32_t CacheToday();
// Prepares the cache folder (created private when missing, failures ignored) and takes today's date;
// runs on first use of the cache when the program has not run it, and again after every failed save.
void InitCacheDir() noexcept;
// Year * 10,000 + month * 100 + day of Value's date (20011231).
int32_t DateToYMD(TDateTime value);
// Full path of the cache file of one remote folder's folder table (IsFolder) or file table; the user
// part is left out for "ftp" and "anonymous". "" when there is no cache folder.
std::string CacheFileName(std::string_view server, std::string_view user, std::string_view path, uint16_t port,
                          bool isFolder);
// Replaces FileName with the table as a whole, or leaves it as it was; never reports a failure.
void SaveCache(const std::string& fileName, const TMFtpFileInfoList& list) noexcept;
// Fills List from FileName unless it is missing or older than ExpireDays calendar days (0 or less: never
// too old); true only when every row the file announces was read.
bool LoadCache(const std::string& fileName, TMFtpFileInfoList& list, int32_t expireDays) noexcept;

} // namespace ferrowyn
