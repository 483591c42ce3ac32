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

// Read from the globs2 file of each MIME folder the database reads (the patterns of all of them taken
// together). A pattern "*.ext" matches a name by its extension alone, and one of literal text after a
// leading "*" ("*.tar.gz", "*~") by the name's end alone; of any other pattern is kept the least a name must
// hold to match it: the whole name ("makefile"), the literal text at its start ("readme*") or end
// ("[0-9][0-9][0-9].vdr"), or else inside it ("*.so.[0-9]*"). Letters are compared without regard to case,
// which for the few patterns that heed it only sends more names to the database.
class TFileIcons::TPatterns {
public:
  TPatterns() {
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

  // How many characters at the end of Name decide its type: those of its extension ("" counts) when no
  // pattern but "*.ext" could match it, or when literal ends could, the longer of its extension and the
  // longest literal end it has. npos when another pattern could match it: then the whole name decides.
  size_t DecidingEnd(std::string_view name) const {
    // The database reads only the part after the last "/".
    if (everyName_ || name.find('/') != std::string_view::npos) return std::string_view::npos;
    const size_t dot = name.rfind('.');
    const size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot;
    std::string lowered;
    // The database lower-cases by Unicode, where a few letters outside ASCII become ASCII (the Kelvin sign)
    // and some change their length: such a name is held against the patterns lower-cased as the database
    // does, and asked about whole if any could match it.
    const bool ascii =
        std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!ascii) {
      lowered = FromLocal(name).toLower().toStdString();
      name = lowered;
    }
    const auto at = [&](size_t position, const std::string& text) {
      return position + text.size() <= name.size() && SameText(name.substr(position, text.size()), text);
    };
    const auto atEnd = [&](const std::string& text) {
      return text.size() <= name.size() && at(name.size() - text.size(), text);
    };
    const auto inside = [&](const std::string& text) {
      for (size_t position = 0; position + text.size() <= name.size(); ++position)
        if (at(position, text)) return true;
      return false;
    };
    const auto whole = [&](const std::string& text) { return text.size() == name.size() && at(0, text); };
    if (std::ranges::any_of(wholeNames_, whole) ||
        std::ranges::any_of(starts_, [&](const std::string& text) { return at(0, text); }) ||
        (!name.empty() && std::ranges::any_of(otherEndsByLastLetter_[LastLetter(name)], atEnd)) ||
        std::ranges::any_of(insides_, inside))
      return std::string_view::npos;
    size_t longestEnd = 0;
    if (!name.empty())
      for (const std::string& end : endsByLastLetter_[LastLetter(name)])
        if (end.size() > longestEnd && atEnd(end)) longestEnd = end.size();
    if (longestEnd == 0) return extension;
    return ascii ? std::max(longestEnd, extension) : std::string_view::npos;
  }

private:
  static bool IsWildcard(char c) { return c == '*' || c == '?' || c == '['; }
  static unsigned char LastLetter(std::string_view text) { return static_cast<unsigned char>(LowCase(text.back())); }

  void Add(const std::string& pattern) {
    if (pattern.empty() || pattern == "__noglobs__") return;
    if (pattern.starts_with("*.") && pattern.find_first_of(".*?!^", 2) == std::string::npos) return;
    const size_t firstWildcard = std::find_if(pattern.begin(), pattern.end(), IsWildcard) - pattern.begin();
    const size_t lastWildcard = pattern.find_last_of("*?]");
    if (firstWildcard == pattern.size()) {
      wholeNames_.push_back(pattern);
    } else if (firstWildcard > 0) {
      starts_.push_back(pattern.substr(0, firstWildcard));
    } else if (lastWildcard + 1 < pattern.size()) {
      const std::string end = pattern.substr(lastWildcard + 1);
      (lastWildcard == 0 ? endsByLastLetter_ : otherEndsByLastLetter_)[LastLetter(end)].push_back(end);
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

  bool everyName_ = false;  // every name is asked about whole
  std::vector<std::string> wholeNames_, starts_, insides_;
  // Literal ends by their last letter, so that each name is held against the few that end as it does: of the
  // patterns "*" and a literal, and of the others.
  std::array<std::vector<std::string>, 256> endsByLastLetter_, otherEndsByLastLetter_;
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
  if (!patterns_) patterns_ = std::make_unique<const TPatterns>();
  const size_t decidingEnd = patterns_->DecidingEnd(name);
  if (decidingEnd == std::string_view::npos) return IndexOfName(name);
  const std::string_view end = name.substr(name.size() - decidingEnd);
  if (const auto found = indexByEnd_.find(end); found != indexByEnd_.end()) return found->second;
  const int32_t index = IndexOfName(name);
  indexByEnd_.emplace(end, index);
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
