#include "app/FileIcons.h"

#include "app/QtText.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace ferrowyn {

// Read from the globs2 file of each MIME folder the database reads (the folders are read in the same
// order, the patterns of all of them taken together). Each pattern becomes the least a name must hold to
// match it: the whole name, or the literal text at its start or end, or else inside it; "*.ext", whose
// matches the extension decides, is left out. Letters are compared without regard to case, which for the
// few patterns that heed it ("*.C") only finds more names.
class TFileIcons::TOtherPatterns {
public:
  TOtherPatterns() {
    const QStringList folders =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "mime", QStandardPaths::LocateDirectory);
    // Without a folder the database is the one built into Qt, whose patterns are not at hand here.
    everyName_ = folders.isEmpty();
    for (const QString& folder : folders) {
      QFile globs(QDir(folder).filePath("globs2"));
      if (!globs.open(QIODevice::ReadOnly)) {
        // A folder of package files only: the database reads them, this cannot.
        if (QDir(folder).exists("packages")) everyName_ = true;
        continue;
      }
      // "weight:type:pattern", then optional flags after another ":".
      while (!globs.atEnd()) {
        const QList<QByteArray> fields = globs.readLine().trimmed().split(':');
        if (fields.size() >= 3 && !fields[0].startsWith('#')) Add(QString::fromUtf8(fields[2]).toLower().toStdString());
      }
    }
  }

  // Whether one of the patterns could match a file called Name.
  bool CouldMatch(std::string_view name) const {
    // The database reads only the part after the last "/".
    if (everyName_ || name.find('/') != std::string_view::npos) return true;
    std::string lowered;
    // The database lower-cases by Unicode, where a few letters outside ASCII become ASCII (the Kelvin sign).
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      lowered = FromLocal(name).toLower().toStdString();
      name = lowered;
    }
    const auto at = [&](size_t position, const std::string& text) {
      return position + text.size() <= name.size() && SameText(name.substr(position, text.size()), text);
    };
    return std::any_of(wholeNames_.begin(), wholeNames_.end(),
                       [&](const std::string& text) { return text.size() == name.size() && at(0, text); }) ||
           std::any_of(starts_.begin(), starts_.end(), [&](const std::string& text) { return at(0, text); }) ||
           (!name.empty() &&
            std::ranges::any_of(endsByLastLetter_[LastLetter(name)], [&](const std::string& text) {
              return text.size() <= name.size() && at(name.size() - text.size(), text);
            })) ||
           std::any_of(insides_.begin(), insides_.end(), [&](const std::string& text) {
             for (size_t position = 0; position + text.size() <= name.size(); ++position)
               if (at(position, text)) return true;
             return false;
           });
  }

private:
  static bool IsWildcard(char c) { return c == '*' || c == '?' || c == '['; }
  static unsigned char LastLetter(std::string_view text) { return static_cast<unsigned char>(LowCase(text.back())); }

  void Add(const std::string& pattern) {
    if (pattern.empty() || pattern == "__noglobs__") return;
    if (pattern.starts_with("*.") && pattern.find_first_of(".*?!^", 2) == std::string::npos) return;
    const size_t firstWildcard = std::find_if(pattern.begin(), pattern.end(), IsWildcard) - pattern.begin();
    if (firstWildcard == pattern.size()) {
      wholeNames_.push_back(pattern);
    } else if (firstWildcard > 0) {
      starts_.push_back(pattern.substr(0, firstWildcard));
    } else if (const size_t lastWildcard = pattern.find_last_of("*?]"); lastWildcard + 1 < pattern.size()) {
      const std::string end = pattern.substr(lastWildcard + 1);
      endsByLastLetter_[LastLetter(end)].push_back(end);
    } else {
      // The longest literal run outside the wildcards and bracket sets: "*.so.[0-9]*" holds ".so.".
      std::string longest, run;
      bool inSet = false;
      for (const char c : pattern + '*') {
        if (inSet) {
          inSet = c != ']';
        } else if (IsWildcard(c)) {
          if (run.size() > longest.size()) longest = run;
          run.clear();
          inSet = c == '[';
        } else {
          run += c;
        }
      }
      if (longest.empty())
        everyName_ = true;
      else
        insides_.push_back(longest);
    }
  }

  bool everyName_ = false;  // every name is asked about itself
  std::vector<std::string> wholeNames_, starts_, insides_;
  // Literal ends, by their last letter: each name is held against the few that end as it does.
  std::array<std::vector<std::string>, 256> endsByLastLetter_;
};

TFileIcons::TFileIcons(TTypeOfName typeOfName)
    : typeOfName_(std::move(typeOfName)), types_(1), typeNames_(1) {
  // MatchExtension decides by the name's glob patterns alone; any other mode would open the file.
  if (!typeOfName_)
    typeOfName_ = [this](const QString& name) { return mimes_.mimeTypeForFile(name, QMimeDatabase::MatchExtension); };
}

TFileIcons::~TFileIcons() = default;

TFileIcons::TFileType TFileIcons::Lookup(std::string_view name) {
  const int32_t index = IconIndexOf(name);
  return {index, TypeName(index)};
}

int32_t TFileIcons::IconIndexOf(std::string_view name) {
  if (!otherPatterns_) otherPatterns_ = std::make_unique<const TOtherPatterns>();
  if (otherPatterns_->CouldMatch(name)) return IndexOfName(name);
  const size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (const auto found = indexByExtension_.find(extension); found != indexByExtension_.end()) return found->second;
  const int32_t index = IndexOfName(name);
  indexByExtension_.emplace(extension, index);
  return index;
}

int32_t TFileIcons::IndexOfName(std::string_view name) {
  const QMimeType type = typeOfName_(FromLocal(name));
  auto found = indexes_.constFind(type.name());
  if (found == indexes_.constEnd()) {
    found = indexes_.insert(type.name(), static_cast<int32_t>(types_.size()));
    types_.push_back(type);
    typeNames_.push_back(type.comment().left(MaxTypeNameLength).toLocal8Bit().toStdString());
  }
  return *found;
}

const std::string& TFileIcons::TypeName(int32_t index) const {
  static const std::string none;
  return index > FolderIndex && index < static_cast<int32_t>(typeNames_.size()) ? typeNames_[static_cast<size_t>(index)]
                                                                               : none;
}

QIcon TFileIcons::Icon(int32_t index) const {
  const QFileIconProvider provider;
  if (index < 0 || index >= static_cast<int32_t>(types_.size())) return provider.icon(QAbstractFileIconProvider::File);
  if (icons_.size() < types_.size()) icons_.resize(types_.size());
  QIcon& icon = icons_[static_cast<size_t>(index)];
  if (!icon.isNull()) return icon;
  const QMimeType& type = types_[static_cast<size_t>(index)];
  if (index == FolderIndex)
    icon = provider.icon(QAbstractFileIconProvider::Folder);
  else
    icon = QIcon::fromTheme(type.iconName(),
                            QIcon::fromTheme(type.genericIconName(), provider.icon(QAbstractFileIconProvider::File)));
  return icon;
}

} // namespace ferrowyn
