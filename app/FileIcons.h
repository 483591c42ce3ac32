#pragma once
// Icons and type names of files known only by name (remote files): answered from the name alone, the
// disk is never asked. Every MIME type gets one icon index on first sight; folders have a fixed one.
// The MIME database matches a name against every glob pattern it has (regular expressions for the ones that
// are no plain "*.ext"), far too slow for each row of a big folder. Most names are decided by their extension
// alone, or by their end ("*.tar.gz", "*~"): the database is asked once per extension or end, and only about
// a name that a pattern of another form could match ("Makefile", "README*") each time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The MIME database's answer for a file name, by its glob patterns alone.
  using TTypeOfName = std::function<QMimeType(const QString& name)>;

  struct TFileType {
    int32_t IconIndex;
    std::string TypeName;
  };

  // TypeOfName answers the names; none asks the system's MIME database.
  explicit TFileIcons(TTypeOfName typeOfName = {});
  ~TFileIcons();
  // The icon index and type name of a file called Name.
  TFileType Lookup(std::string_view name);
  // The icon index of a file called Name.
  int32_t IconIndexOf(std::string_view name);
  // The type name of an icon index, cut to MaxTypeNameLength; empty for the folder's and unknown indexes.
  const std::string& TypeName(int32_t index) const;
  // The icon of an index: the theme's icon of the MIME type, its generic one, or the plain file icon.
  QIcon Icon(int32_t index) const;

private:
  // The database's glob patterns, as far as they tell how much of a name decides its type.
  class TPatterns;
  // Hashes a std::string key and a std::string_view alike, so a look-up needs no copy of the name.
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  int32_t IndexOfName(std::string_view name);

  QMimeDatabase mimes_;
  TTypeOfName typeOfName_;
  std::unique_ptr<const TPatterns> patterns_;  // read on the first look-up
  // By the end of the name that decides its type, letter case kept (some patterns heed it: "*.C" is C++).
  std::unordered_map<std::string, int32_t, TTextHash, std::equal_to<>> indexByEnd_;
  std::vector<QMimeType> types_;  // by icon index; the folder's entry is invalid
  std::vector<std::string> typeNames_;  // by icon index, cut to MaxTypeNameLength
  QHash<QString, int32_t> indexes_;
  mutable std::vector<QIcon> icons_;  // made on first use
};

} // namespace ferrowyn
