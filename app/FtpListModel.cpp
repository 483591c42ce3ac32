#include "app/FtpListModel.h"

#include "app/FileIcons.h"
#include "app/QtText.h"

namespace ferrowyn {

namespace {

struct ColumnHeading {
  const char* caption;
  Qt::Alignment alignment;
};

constexpr std::array<ColumnHeading, TFtpRowModel::ColumnCount> Headings = {{
    {"Name", Qt::AlignLeft},
    {"Size", Qt::AlignRight},
    {"Modified", Qt::AlignLeft},
    {"Attributes", Qt::AlignLeft},
    {"Type", Qt::AlignLeft},
    {"Description", Qt::AlignLeft},
}};

} // namespace

void TFtpRowModel::Replace(std::vector<TFtpRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void TFtpRowModel::UpdateDescriptions(const TMFtpFileInfoList& folders, const TMFtpFileInfoList& files) {
  for (TFtpRow& row : rows_) {
    const TMFtpFileInfoList* list = row.Kind == TRowKind::Folder ? &folders : row.Kind == TRowKind::File ? &files : nullptr;
    if (list && row.Index < list->Count()) row.SubItems[colDescription - 1] = list->Cell(row.Index, ferrowyn::colDescription);
  }
  if (!rows_.empty()) emit dataChanged(index(0, colDescription), index(rowCount() - 1, colDescription));
}

void TFtpRowModel::SetIcons(const TFileIcons* icons) {
  icons_ = icons;
  if (!rows_.empty()) emit dataChanged(index(0, colName), index(rowCount() - 1, colName), {Qt::DecorationRole});
}

int TFtpRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFtpRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TFtpRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TFtpRow& row = Row(index.row());
  const int column = index.column();
  const std::string& text = column == colName ? row.Caption : row.SubItems[static_cast<size_t>(column - 1)];
  switch (role) {
    case Qt::DisplayRole: return FromLocal(text);
    case Qt::DecorationRole: return column == colName && icons_ ? QVariant(icons_->Icon(row.ImageIndex)) : QVariant();
    case Qt::TextAlignmentRole: return QVariant(Headings[static_cast<size_t>(column)].alignment | Qt::AlignVCenter);
    case KindRole: return static_cast<int>(row.Kind);
    case SortRole:
      if (column == colSize) return row.Size ? QVariant(static_cast<qlonglong>(*row.Size)) : QVariant();
      if (column == colModified) return row.Modified ? QVariant(*row.Modified) : QVariant();
      return FromLocal(text);
    default: return {};
  }
}

QVariant TFtpRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  const ColumnHeading& heading = Headings[static_cast<size_t>(section)];
  if (role == Qt::DisplayRole) return QString::fromLatin1(heading.caption);
  if (role == Qt::TextAlignmentRole) return QVariant(heading.alignment | Qt::AlignVCenter);
  return {};
}

TFtpRowSortProxy::TFtpRowSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(false);
  setSortRole(TFtpRowModel::SortRole);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

bool TFtpRowSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // A descending sort asks lessThan(right, left): ".." must come out "greater" there.
  const auto parent = static_cast<int>(TRowKind::Parent);
  const bool leftIsParent = left.data(TFtpRowModel::KindRole).toInt() == parent;
  const bool rightIsParent = right.data(TFtpRowModel::KindRole).toInt() == parent;
  if (leftIsParent != rightIsParent) return leftIsParent == (sortOrder() == Qt::AscendingOrder);
  const QVariant a = left.data(sortRole());
  const QVariant b = right.data(sortRole());
  // A row without a size or date comes before those with one.
  if (!a.isValid() || !b.isValid()) return !a.isValid() && b.isValid();
  if (a.typeId() == QMetaType::LongLong) return a.toLongLong() < b.toLongLong();
  if (a.typeId() == QMetaType::Double) return a.toDouble() < b.toDouble();
  return collator_.compare(a.toString(), b.toString()) < 0;
}

} // namespace ferrowyn
