#pragma once
// The rows of the FTP list view and their sorting. A row keeps what it stands for (the ".." row, folder
// i or file i of the engine's listing) and the typed values that sorting compares; its texts are read from
// the engine's tables when they are shown, so a big listing is not held twice.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QCollator>
#include <QSortFilterProxyModel>

#include "app/FtpListView.h"
#include "listing/FtpFileInfoList.h"
#include "platform/DateTime.h"

namespace ferrowyn {

class TFileIcons;

// Data of folder i is 100,000 + i, of file i it is i, of ".." -1.
constexpr int32_t FolderDataBase = 100'000;

// One row: its size and date as the values sorting compares, what it stands for, and its icon index.
struct TFtpRow {
  // The values of a row without a size or a date (".." and folders, a text that does not read): below every
  // real one, so that such rows sort first.
  static constexpr int64_t NoSize = std::numeric_limits<int64_t>::min();
  static constexpr TDateTime NoDate = -std::numeric_limits<TDateTime>::infinity();

  int64_t Size = NoSize;
  TDateTime Modified = NoDate;
  int32_t Index = -1;  // entry in the engine's folder or file list; -1 for ".."
  int32_t ImageIndex = 0;
  TRowKind Kind = TRowKind::File;
  bool OwnRecord = false;  // the row shows a record of its own (the age handler changed its entry's)
};

// Where the rows' texts are: the engine's current tables, while the engine lives.
struct TFtpRowTexts {
  const TMFtpFileInfoList* Folders = nullptr;
  const TMFtpFileInfoList* Files = nullptr;
  std::weak_ptr<const bool> Alive;
  // Records of their own by file entry, for the rows marked OwnRecord.
  std::unordered_map<int32_t, MFtpFileInfo> OwnRecords;
};

// An Attributes cell as shown: "755 drwxr-xr-x", the octal mode of the letters after the type character,
// then the text itself.
QString PermissionText(std::string_view attributes);

class TFtpRowModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { colName, colSize, colModified, colAttributes, colType, colDescription, ColumnCount };
  enum Role {
    KindRole = Qt::UserRole + 1,  // TRowKind as int
  };

  // Type names come from Icons, which outlives the model.
  TFtpRowModel(const TFileIcons* icons, QObject* parent);

  // Replaces every row at once (one model reset).
  void Replace(std::vector<TFtpRow> rows, TFtpRowTexts texts);
  // The Description cells of the engine's tables have changed.
  void DescriptionsChanged();
  // Icons and type names come from Icons from now on.
  void SetIcons(const TFileIcons* icons);
  // Icons are shown from now on.
  void ShowIcons();

  const TFtpRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
  int32_t Data(int row) const;
  std::string Caption(int row) const;
  // The text of a cell as shown.
  QString Text(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  // A cell of the entry a folder or file row stands for; empty once the engine is gone.
  std::string_view Cell(const TFtpRow& row, int column) const;

  std::vector<TFtpRow> rows_;
  TFtpRowTexts texts_;
  const TFileIcons* icons_;
  bool iconsShown_ = false;
};

// Sorts by size and date as values and by the other columns' texts without regard to case; ".." stays
// first in both directions. Sorts only when asked (no dynamic re-sort). Each sort works out a text column's
// texts once per row, not once per comparison. (Not QCollatorSortKey: in the C locale its keys heed case.)
class TFtpRowSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
public:
  explicit TFtpRowSortProxy(TFtpRowModel* rows, QObject* parent = nullptr);

  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  // The texts of Column for every row, unless they are there already.
  void MakeTextKeys(int column) const;

  const TFtpRowModel* rows_;
  QCollator collator_;
  // One text column's texts by source row; made by the first comparison of a sort, freed after it.
  mutable std::vector<QString> textKeys_;
  mutable int textKeysColumn_ = -1;
};

} // namespace ferrowyn
