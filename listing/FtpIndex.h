#pragma once
// Index files: text files kept in a remote folder that describe its entries. Once one has been fetched,
// its descriptions go into the Description column of the current listing tables, matched by name
// without regard to letter case. Five layouts are recognised by their header lines.
#include <string>

#include "listing/FtpFileInfoList.h"

namespace ferrowyn {

// Clears the Description column of both tables, then fills it from the index file FileName. False when
// the file cannot be read (the descriptions stay cleared) or its reading fails part way.
bool ParseIndexFile(const std::string& fileName, TMFtpFileInfoList& folders, TMFtpFileInfoList& files);

} // namespace ferrowyn
