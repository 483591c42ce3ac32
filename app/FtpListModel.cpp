/*
 * Serves the FTP list's rows to a view and sorts them through a proxy. TFtpRowModel keeps typed
 * rows and reads each shown text on demand from the engine's tables, or from a row's own record,
 * through Cell, which yields nothing once the engine is gone. Replace swaps in all rows at once,
 * and the other setters only announce changed columns. TFtpRowSortProxy compares sizes and dates
 * as numbers and other columns as cached collated texts. It drops that cache on every model reset,
 * every data change and after each sort.
 */
#include "app/FtpListModel.h"

#include <QLocale>

#include <algorithm>

#include "app/FileIcons.h"
#include "app/QtText.h"
#include "listing/FtpPaths.h"

namespace ferrowyn {

namespace {

constexpr const char* FolderTypeName = "File Folder";

struct ColumnHeading {
  const char* caption;
  Qt::Alignment alignment;
};

// The entries are indexed by TFtpRowModel::Column, so their order must follow that enum, and a new
// column needs its entry here.
constexpr std::array<ColumnHeading, TFtpRowModel::ColumnCount> Headings = {{
    {"Name", Qt::AlignLeft},
    {"Size", Qt::AlignRight},
    {"Modified", Qt::AlignLeft},
    {"Attributes", Qt::AlignLeft},
    {"Type", Qt::AlignLeft},
    {"Description", Qt::AlignLeft},
}};

// The listing column of each view column that shows a listing cell as it stands.
constexpr int ListingColumn(int column) {
  // Size and Type are worked out in Text itself, so they have no listing column.
  switch (column) {
    case TFtpRowModel::colName: return ferrowyn::colName;
    case TFtpRowModel::colModified: return ferrowyn::colDate;
    case TFtpRowModel::colAttributes: return ferrowyn::colAttributes;
    case TFtpRowModel::colDescription: return ferrowyn::colDescription;
    default: return colReserved;
  }
}

// A cell of a record, by listing column.
std::string_view CellOf(const MFtpFileInfo& record, int column) {
  switch (column) {
    case ferrowyn::colName: return record.Name;
    case ferrowyn::colDate: return record.Date;
    case ferrowyn::colAttributes: return record.Attributes;
    case ferrowyn::colDescription: return record.Description;
    case ferrowyn::colSize: return record.Size;
    case ferrowyn::colLink: return record.Link;
    default: return record.Reserved;
  }
}


// Digits grouped by the locale; "0" for a size that does not read.
QString SizeText(int64_t size) {
  // For example, 1234567 shows as "1,234,567" in an English locale.
  return size != TFtpRow::NoSize ? QLocale().toString(static_cast<qlonglong>(size)) : QStringLiteral("0");
}

} // namespace

TFtpRowModel::TFtpRowModel(const TFileIcons* icons, QObject* parent) : QAbstractTableModel(parent), icons_(icons) {}

void TFtpRowModel::Replace(std::vector<TFtpRow> rows, TFtpRowTexts texts) {
  // The reset brackets the swap so that views drop every index into the old rows before texts_
  // points at other tables.
  beginResetModel();
  rows_ = std::move(rows);
  texts_ = std::move(texts);
  endResetModel();
}

void TFtpRowModel::DescriptionsChanged() {
  // An empty model is skipped, because index(-1, ...) would be invalid.
  if (!rows_.empty()) emit dataChanged(index(0, colDescription), index(rowCount() - 1, colDescription));
}

void TFtpRowModel::SetIcons(const TFileIcons* icons) {
  icons_ = icons;
  // Names and types both depend on the icon set, and the whole range from colName to colType is
  // announced.
  if (!rows_.empty()) emit dataChanged(index(0, colName), index(rowCount() - 1, colType));
}

void TFtpRowModel::ShowIcons() {
  iconsShown_ = true;
  // The proxy's key cache is cleared here too, since it listens to every dataChanged whatever the
  // roles.
  if (!rows_.empty()) emit dataChanged(index(0, colName), index(rowCount() - 1, colName), {Qt::DecorationRole});
}

std::string_view TFtpRowModel::Cell(const TFtpRow& row, int column) const {
  // A row marked OwnRecord must have its entry in OwnRecords, because at() throws otherwise.
  if (row.OwnRecord) return CellOf(texts_.OwnRecords.at(row.Index), column);
  const TMFtpFileInfoList* list = row.Kind == TRowKind::Folder ? texts_.Folders : texts_.Files;
  // ".." has no entry, and a gone engine or an index past a shrunk table gives an empty cell.
  if (row.Kind == TRowKind::Parent || !list || texts_.Alive.expired() || row.Index >= list->Count()) return {};
  return list->Cell(row.Index, column);
}

int32_t TFtpRowModel::Data(int row) const {
  const TFtpRow& shown = Row(row);
  switch (shown.Kind) {
    case TRowKind::Parent: return -1;
    // For example, folder 5 gives 100005.
    case TRowKind::Folder: return FolderDataBase + shown.Index;
    case TRowKind::File: return shown.Index;
  }
  // Reached only for a Kind outside the three enumerators.
  return -1;
}

std::string TFtpRowModel::Caption(int row) const {
  const TFtpRow& shown = Row(row);
  return shown.Kind == TRowKind::Parent ? std::string("..") : std::string(Cell(shown, ferrowyn::colName));
}

QString TFtpRowModel::Text(int row, int column) const {
  const TFtpRow& shown = Row(row);
  if (shown.Kind == TRowKind::Parent) return column == colName ? QStringLiteral("..") : QString();
  switch (column) {
    case colSize: return shown.Kind == TRowKind::File ? SizeText(shown.Size) : QString();
    // For example, "drwxr-xr-x" shows as "755 drwxr-xr-x".
    case colAttributes: return PermissionText(Cell(shown, ferrowyn::colAttributes));
    case colType:
      if (shown.Kind == TRowKind::Folder) return QString::fromLatin1(FolderTypeName);
      // The type name comes from the icon index given to the row when it was built.
      return FromLocal(icons_->TypeName(shown.ImageIndex));
    default: return FromLocal(Cell(shown, ListingColumn(column)));
  }
}

int TFtpRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFtpRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TFtpRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: return Text(index.row(), column);
    case Qt::DecorationRole:
      // Icons appear only in the Name column, and only after ShowIcons.
      return column == colName && iconsShown_ ? QVariant(icons_->Icon(Row(index.row()).ImageIndex)) : QVariant();
    case Qt::TextAlignmentRole: return QVariant(Headings[static_cast<size_t>(column)].alignment | Qt::AlignVCenter);
    case KindRole: return static_cast<int>(Row(index.row()).Kind);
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

TFtpRowSortProxy::TFtpRowSortProxy(TFtpRowModel* rows, QObject* parent) : QSortFilterProxyModel(parent), rows_(rows) {
  // The proxy re-sorts only through sort(), never on its own after data changes.
  setDynamicSortFilter(false);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  setSourceModel(rows);
  // Keys of texts that are gone or changed must not decide a later sort.
  const auto forgetKeys = [this] {
    textKeys_.clear();
    textKeysColumn_ = -1;
  };
  connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, forgetKeys);
  connect(rows, &QAbstractItemModel::dataChanged, this, forgetKeys);
}

void TFtpRowSortProxy::sort(int column, Qt::SortOrder order) {
  // The base sort calls lessThan, which builds the keys on its first text comparison, and the keys
  // are freed once the sort is done.
  QSortFilterProxyModel::sort(column, order);
  textKeys_ = {};
  textKeysColumn_ = -1;
}

void TFtpRowSortProxy::MakeTextKeys(int column) const {
  // Keys are kept only for the same column and the same number of rows.
  if (textKeysColumn_ == column && textKeys_.size() == static_cast<size_t>(rows_->rowCount())) return;
  textKeys_.clear();
  textKeys_.reserve(static_cast<size_t>(rows_->rowCount()));
  // Each row gets one Text call here, instead of two per comparison.
  for (int row = 0; row < rows_->rowCount(); ++row) textKeys_.push_back(rows_->Text(row, column));
  textKeysColumn_ = column;
}

bool TFtpRowSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const TFtpRow& a = rows_->Row(left.row());
  const TFtpRow& b = rows_->Row(right.row());
  // A descending sort asks lessThan(right, left): ".." must come out "greater" there.
  const bool leftIsParent = a.Kind == TRowKind::Parent, rightIsParent = b.Kind == TRowKind::Parent;
  // In a descending sort, lessThan(P, F) gives false and lessThan(F, P) gives true, so F ranks
  // below P and ".." still comes first.
  if (leftIsParent != rightIsParent) return leftIsParent == (sortOrder() == Qt::AscendingOrder);
  switch (left.column()) {
    // NoSize and NoDate lie below every real value, so rows without them sort first when
    // ascending.
    case TFtpRowModel::colSize: return a.Size < b.Size;
    case TFtpRowModel::colModified: return a.Modified < b.Modified;
    default:
      MakeTextKeys(left.column());
      // The keys are indexed by source row, the same order in which MakeTextKeys filled them.
      return collator_.compare(textKeys_[static_cast<size_t>(left.row())],
                               textKeys_[static_cast<size_t>(right.row())]) < 0;
  }
}

QString PermissionText(std::string_view attributes) {
  // This skips the type letter, so "drwxr-xr-x" leaves "rwxr-xr-x", which gives 755, padded to
  // three digits. An empty text stays empty.
  const std::string_view letters = attributes.substr(std::min<size_t>(1, attributes.size()));
  return FromLocal(IntToStrZeroPad(PermissionOctal(PermissionBits(letters)), 3) + " " + std::string(attributes));
}

} // namespace ferrowyn
