#pragma once
// Icons and type names of files known only by name (remote files): answered from the name alone, the
// disk is never asked. Every MIME type gets one icon index on first sight; folders have a fixed one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QMimeType>

namespace ferrowyn {

class TFileIcons {
public:
  // The icon index of folders (and of the ".." row).
  static constexpr int32_t FolderIndex = 0;
  // Type names are cut to this many characters.
  static constexpr int MaxTypeNameLength = 80;

  struct TFileType {
    int32_t IconIndex;
    std::string TypeName;
  };

  TFileIcons();
  // The icon index and type name of a file called Name.
  TFileType Lookup(std::string_view name);
  // The icon of an index: the theme's icon of the MIME type, its generic one, or the plain file icon.
  QIcon Icon(int32_t index) const;

private:
  QMimeDatabase mimes_;
  std::vector<QMimeType> types_;  // by icon index; the folder's entry is invalid
  std::vector<std::string> typeNames_;  // by icon index, cut to MaxTypeNameLength: a rebuild asks per row
  QHash<QString, int32_t> indexes_;
  mutable std::vector<QIcon> icons_;  // made on first use
};

} // namespace ferrowyn
