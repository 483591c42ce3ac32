/*
 * Stores a listing as one shared character buffer, plus eight offsets per row that mark its seven
 * cells. Adding a row writes its cells at the buffer's end. Replacing a cell with one of a
 * different length rewrites the whole row at the end and counts the old bytes in unused_. Rebuild
 * compacts the buffer once those bytes exceed half of it, and also when a column is cleared or the
 * table is copied. Cells are handed out as views into the buffer, so any change can leave them
 * dangling.
 */
#include "listing/FtpFileInfoList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Offsets are stored as uint32_t, so the text may never grow past this.
constexpr size_t MaxText = std::numeric_limits<uint32_t>::max();
// Passed to Rebuild when no column is to be emptied.
constexpr size_t NoSlot = std::numeric_limits<size_t>::max();

// Whether View points into Text's storage (a cell of the table being changed).
bool Within(std::string_view view, const TGrowingArray<char>& text) {
  const char* const begin = text.Data();
  // std::less gives a total order on pointers even when View points outside Text, which the
  // built-in < does not guarantee.
  return !view.empty() && std::less_equal<>()(begin, view.data()) && std::less<>()(view.data(), begin + text.Size());
}

} // namespace

std::string DigitsOnly(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (IsDigit(c)) digits += c;
  return digits;
}

size_t TMFtpFileInfoList::SlotOf(int column) {
  if (column < colReserved || column > colName)
    throw EListError("Column index out of bounds (" + std::to_string(column) + ")");
  // Column -1 (colReserved) maps to slot 0, and colName (5) maps to slot 6.
  return static_cast<size_t>(column + 1);
}

void TMFtpFileInfoList::CheckRow(int row) const {
  if (row < 0 || row >= Count()) throw EListError("List index out of bounds (" + std::to_string(row) + ")");
}

std::string_view TMFtpFileInfoList::CellAt(size_t row, size_t slot) const {
  const RowBounds& bounds = rows_[row];
  // Cell c spans from bound c to bound c + 1; with bounds 10 and 14 for slot 3, that cell is 4
  // bytes.
  return std::string_view(text_.Data() + bounds[slot], bounds[slot + 1] - bounds[slot]);
}

std::array<std::string_view, TMFtpFileInfoList::Columns> TMFtpFileInfoList::CellsOf(size_t row) const {
  std::array<std::string_view, Columns> cells;
  for (size_t slot = 0; slot < Columns; ++slot) cells[slot] = CellAt(row, slot);
  return cells;
}

TMFtpFileInfoList::RowBounds TMFtpFileInfoList::WriteCells(TGrowingArray<char>& text,
                                                           const std::array<std::string_view, Columns>& cells) {
  RowBounds bounds;
  for (size_t slot = 0; slot < Columns; ++slot) {
    bounds[slot] = static_cast<uint32_t>(text.Size());
    text.Append(cells[slot].data(), cells[slot].size());
  }
  bounds[Columns] = static_cast<uint32_t>(text.Size());
  return bounds;
}

TMFtpFileInfoList::RowBounds TMFtpFileInfoList::AppendCells(const std::array<std::string_view, Columns>& cells) {
  size_t length = 0;
  bool inside = false;
  for (const auto cell : cells) {
    length += cell.size();
    inside = inside || Within(cell, text_);
  }
  // Subtracting from MaxText, rather than adding to the size, keeps the check itself from
  // overflowing.
  if (length > MaxText - text_.Size()) throw EListError("List capacity exceeded");
  // Cells of this table are copied out first: the text may move as it grows.
  std::string copied;
  std::array<std::string_view, Columns> from = cells;
  if (inside) {
    copied.reserve(length);
    for (auto& cell : from) {
      const size_t start = copied.size();
      copied += cell;
      cell = std::string_view(copied).substr(start);
    }
  }
  return WriteCells(text_, from);
}

void TMFtpFileInfoList::Rebuild(const TMFtpFileInfoList& source, size_t emptied) {
  TGrowingArray<char> text;
  // Reserves only the bytes that rows still point to, leaving out what moved rows left behind.
  text.Reserve(source.text_.Size() - source.unused_);
  TGrowingArray<RowBounds> rows;
  rows.Reserve(source.rows_.Size());
  for (size_t row = 0; row < source.rows_.Size(); ++row) {
    auto cells = source.CellsOf(row);
    if (emptied != NoSlot) cells[emptied] = {};
    rows.PushBack(WriteCells(text, cells));
  }
  // Building into fresh arrays and swapping at the end lets Source be this same table, as
  // ClearColumn and SetColumn pass it.
  text_.Swap(text);
  rows_.Swap(rows);
  unused_ = 0;
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& source) {
  if (&source == this) return;
  Rebuild(source, SlotOf(colReserved));
}

void TMFtpFileInfoList::Assign(TMFtpFileInfoList&& source) {
  if (&source == this) return;
  Clear();
  text_.Swap(source.text_);
  rows_.Swap(source.rows_);
  std::swap(unused_, source.unused_);
  source.FreeColumns();  // the storage it got in exchange is given back
}

void TMFtpFileInfoList::Add(std::string_view name, std::string_view attributes, std::string_view date,
                            std::string_view size, std::string_view link, std::string_view description) {
  // The size cell keeps digits only; a size with none of them costs no copy.
  std::string digits;
  std::string_view sizeDigits = size;
  // A size of "1,024" is stored as "1024"; a size made only of digits is used as given.
  if (!std::all_of(size.begin(), size.end(), IsDigit)) sizeDigits = digits = DigitsOnly(size);
  // The row slot is pushed before the cells are written; if writing throws, the slot is popped so
  // the table stays unchanged.
  rows_.PushBack({});
  try {
    rows_[rows_.Size() - 1] = AppendCells({std::string_view(), attributes, date, sizeDigits, link, description, name});
  } catch (...) {
    rows_.PopBack();
    throw;
  }
}

void TMFtpFileInfoList::Clear() {
  text_.Clear();
  rows_.Clear();
  unused_ = 0;
}

void TMFtpFileInfoList::ClearColumn(int column) {
  const size_t slot = SlotOf(column);
  for (size_t row = 0; row < rows_.Size(); ++row)
    if (rows_[row][slot] != rows_[row][slot + 1]) {
      Rebuild(*this, slot);
      return;
    }
}

void TMFtpFileInfoList::FreeColumns() {
  text_.Release();
  rows_.Release();
  unused_ = 0;
}

int TMFtpFileInfoList::IndexOfName(std::string_view name) const {
  const size_t slot = SlotOf(colName);
  for (size_t row = 0; row < rows_.Size(); ++row)
    if (SameText(CellAt(row, slot), name)) return static_cast<int>(row);
  return -1;
}

void TMFtpFileInfoList::SetColumn(int row, int column, std::string value) {
  const size_t slot = SlotOf(column);
  CheckRow(row);
  if (column == colSize) value = DigitsOnly(value);
  const auto r = static_cast<size_t>(row);
  RowBounds& bounds = rows_[r];
  const size_t length = bounds[slot + 1] - bounds[slot];
  // With the same length, the bytes are overwritten in place and no row moves.
  if (value.size() == length) {
    value.copy(&text_[bounds[slot]], length);
    return;
  }
  auto cells = CellsOf(r);
  cells[slot] = value;
  const size_t rowLength = bounds[Columns] - bounds[0];
  bounds = AppendCells(cells);
  // The row's old span becomes dead space; its new copy sits at the end of the text.
  unused_ += rowLength;
  // Rows that moved often leave more behind than the table holds: the text is written anew.
  if (unused_ > text_.Size() / 2) Rebuild(*this, NoSlot);
}

std::string_view TMFtpFileInfoList::Cell(int row, int column) const {
  const size_t slot = SlotOf(column);
  CheckRow(row);
  return CellAt(static_cast<size_t>(row), slot);
}

bool TMFtpFileInfoList::HasLineBreakInCells() const {
  const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  // Listings hardly ever hold one: the text is scanned as a whole first, and only a hit looks cell by cell.
  const auto holds = [&](char c) { return text_.Size() > 0 && std::memchr(text_.Data(), c, text_.Size()) != nullptr; };
  if (!holds('\r') && !holds('\n')) return false;
  for (size_t row = 0; row < rows_.Size(); ++row) {
    const auto cells = CellsOf(row);
    // cells.begin() + 1 skips the reserved slot.
    if (std::any_of(cells.begin() + 1, cells.end(), [&](std::string_view cell) {
          return std::any_of(cell.begin(), cell.end(), isBreak);
        }))
      return true;
  }
  return false;
}

MFtpFileInfo TMFtpFileInfoList::GetItem(int row) const {
  CheckRow(row);
  const auto cells = CellsOf(static_cast<size_t>(row));
  MFtpFileInfo item;
  // Each field reads its column through SlotOf, so the record does not depend on slot order;
  // Reserved stays empty.
  item.Attributes = cells[SlotOf(colAttributes)];
  item.Date = cells[SlotOf(colDate)];
  item.Description = cells[SlotOf(colDescription)];
  item.Name = cells[SlotOf(colName)];
  item.Size = cells[SlotOf(colSize)];
  item.Link = cells[SlotOf(colLink)];
  return item;
}

} // namespace ferrowyn
