/*
 * Creates a uniquely named folder under a base folder with mkdtemp, sets its mode to 0755 and
 * deletes the whole tree when the TempFolder ends; two free functions write and read whole files
 * as raw bytes.
 */
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace ferrowyn::testsupport {

TempFolder::TempFolder(std::string_view base) {
  std::string pattern = std::string(base) + "/ferrowyn-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  path_ = buffer.data();
  // mkdtemp makes it 0700; vsftpd's anonymous sessions run as the ftp user and must read the tree.
  if (::chmod(path_.c_str(), 0755) != 0) {
    // errno is saved before remove_all, which may change it.
    const int error = errno;
    std::filesystem::remove_all(path_);
    throw std::runtime_error("cannot chmod " + path_ + ": " + std::strerror(error));
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::PathOf(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checking after close also catches a failed flush.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ferrowyn::testsupport
