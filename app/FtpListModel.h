#pragma once
// The rows of the FTP list view and their sorting. A row keeps what it stands for (the ".." row, folder
// i or file i of the engine's listing) beside its texts, so nothing has to be told apart by icon or Data.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QCollator>
#include <QSortFilterProxyModel>

#include "app/FtpListView.h"
#include "listing/FtpFileInfoList.h"
#include "platform/DateTime.h"

namespace ferrowyn {

class TFileIcons;

// One row: caption, the texts of the five further columns, icon index, Data, and the typed values that
// sorting compares.
struct TFtpRow {
  TRowKind Kind = TRowKind::File;
  int32_t Index = -1;  // entry in the engine's folder or file list; -1 for ".."
  int32_t Data = 0;
  int32_t ImageIndex = 0;
  std::string Caption;
  std::array<std::string, 5> SubItems;  // size, modified, attributes, type, description
  std::optional<int64_t> Size;
  std::optional<TDateTime> Modified;
};

class TFtpRowModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { colName, colSize, colModified, colAttributes, colType, colDescription, ColumnCount };
  enum Role {
    KindRole = Qt::UserRole + 1,  // TRowKind as int
    SortRole,                     // int64 size, date value, or the text; none for a missing size or date
  };

  using QAbstractTableModel::QAbstractTableModel;

  // Replaces every row at once (one model reset).
  void Replace(std::vector<TFtpRow> rows);
  // Copies the Description of each row's entry into its Description column; entries that are gone are
  // left alone.
  void UpdateDescriptions(const TMFtpFileInfoList& folders, const TMFtpFileInfoList& files);
  // Icons are shown once there is a source for them.
  void SetIcons(const TFileIcons* icons);

  const TFtpRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::vector<TFtpRow> rows_;
  const TFileIcons* icons_ = nullptr;
};

// Sorts by the typed values of the model's SortRole, text without regard to case; ".." stays first in both
// directions. Sorts only when asked (no dynamic re-sort).
class TFtpRowSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
public:
  explicit TFtpRowSortProxy(QObject* parent = nullptr);

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  QCollator collator_;
};

} // namespace ferrowyn
