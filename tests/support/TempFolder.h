#pragma once
// Private folders and small files for tests that need a real file system.
#include <string>
#include <string_view>

namespace ferrowyn::testsupport {

// A fresh folder under Base (/tmp unless told; /dev/shm keeps big files in memory), mode 0755 so servers
// running as another user can read it; removed with everything in it when the object ends.
class TempFolder {
public:
  explicit TempFolder(std::string_view base = "/tmp");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Absolute path of the folder, without a trailing slash.
  const std::string& Path() const { return path_; }
  // Absolute path of an entry given relative to the folder.
  std::string PathOf(std::string_view relative) const;

private:
  std::string path_;
};

// Creates or replaces a file with the given bytes; throws when it cannot.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

} // namespace ferrowyn::testsupport
