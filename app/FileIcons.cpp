#include "app/FileIcons.h"

#include "app/QtText.h"

#include <QFileIconProvider>

namespace ferrowyn {

TFileIcons::TFileIcons() : types_(1), typeNames_(1) {}

TFileIcons::TFileType TFileIcons::Lookup(std::string_view name) {
  // MatchExtension decides by the name's glob patterns alone; any other mode would open the file.
  const QMimeType type = mimes_.mimeTypeForFile(FromLocal(name), QMimeDatabase::MatchExtension);
  auto found = indexes_.constFind(type.name());
  if (found == indexes_.constEnd()) {
    found = indexes_.insert(type.name(), static_cast<int32_t>(types_.size()));
    types_.push_back(type);
    typeNames_.push_back(type.comment().left(MaxTypeNameLength).toLocal8Bit().toStdString());
  }
  return {*found, typeNames_[static_cast<size_t>(*found)]};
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
