#include "listing/FtpFileInfoList.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace ferrowyn {

std::string DigitsOnly(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (IsDigit(c)) digits += c;
  return digits;
}

std::vector<std::string>& TMFtpFileInfoList::Column(int column) {
  if (column < colReserved || column > colName)
    throw EListError("Column index out of bounds (" + std::to_string(column) + ")");
  return columns_[static_cast<size_t>(column + 1)];
}

const std::vector<std::string>& TMFtpFileInfoList::Column(int column) const {
  return const_cast<TMFtpFileInfoList*>(this)->Column(column);
}

void TMFtpFileInfoList::CheckRow(int row) const {
  if (row < 0 || row >= count_) throw EListError("List index out of bounds (" + std::to_string(row) + ")");
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source) {
  if (&source == this) return;
  columns_ = source.columns_;
  count_ = source.count_;
  ClearColumn(colReserved);
}

void TMFtpFileInfoList::Assign(TMFtpFileInfoList&& source) {
  if (&source == this) return;
  Clear();
  columns_.swap(source.columns_);
  count_ = source.count_;
  source.FreeColumns();  // the storage it got in exchange is given back
}

void TMFtpFileInfoList::Add(std::string_view name, std::string_view attributes, std::string_view date,
                            std::string_view size, std::string_view link, std::string_view description) {
  Column(colReserved).emplace_back();
  Column(colAttributes).emplace_back(attributes);
  Column(colDate).emplace_back(date);
  Column(colSize).push_back(DigitsOnly(size));
  Column(colLink).emplace_back(link);
  Column(colDescription).emplace_back(description);
  Column(colName).emplace_back(name);
  ++count_;
}

void TMFtpFileInfoList::Clear() {
  count_ = 0;
  for (auto& column : columns_) column.clear();
}

void TMFtpFileInfoList::ClearColumn(int column) {
  for (auto& cell : Column(column)) cell.clear();
}

void TMFtpFileInfoList::FreeColumns() {
  count_ = 0;
  for (auto& column : columns_) std::vector<std::string>().swap(column);
}

int TMFtpFileInfoList::IndexOfName(std::string_view name) const {
  const auto& names = Column(colName);
  for (int row = 0; row < count_; ++row)
    if (SameText(names[static_cast<size_t>(row)], name)) return row;
  return -1;
}

void TMFtpFileInfoList::SetColumn(int row, int column, std::string value) {
  auto& cells = Column(column);
  CheckRow(row);
  cells[static_cast<size_t>(row)] = column == colSize ? DigitsOnly(value) : std::move(value);
}

MFtpFileInfo TMFtpFileInfoList::GetItem(int row) const {
  CheckRow(row);
  const auto r = static_cast<size_t>(row);
  MFtpFileInfo item;
  item.Attributes = Column(colAttributes)[r];
  item.Date = Column(colDate)[r];
  item.Description = Column(colDescription)[r];
  item.Name = Column(colName)[r];
  item.Size = Column(colSize)[r];
  item.Link = Column(colLink)[r];
  return item;
}

} // namespace ferrowyn
