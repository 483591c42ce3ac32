#pragma once
// The engine as the main window uses it: the size of the file being sent, the listing's counts, and a
// listing that always waits for its end.
#include <cstdint>
#include <string>

#include "engine/Ftp.h"

namespace ferrowyn {

class TQMNMFTP : public TMFtp {
public:
  using TMFtp::TMFtp;
  // Size in bytes of the file being transferred, as the transfer-start notice told it.
  int64_t CurrentFileSize = 0;
  int32_t FileCount() const { return Files.Count(); }
  int32_t DirCount() const { return Folders.Count(); }
  // Lists the current remote folder with Mask and waits for the listing's end (unless already busy).
  void ListFiles(const std::string& mask) {
    SetAsynchronous(false);
    FileMask = mask;
    List();
  }
};

} // namespace ferrowyn
