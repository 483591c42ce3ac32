#pragma once
// A remote folder listing: seven columns of text, one row per entry, in the order added.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/GrowingArray.h"

namespace ferrowyn {

// One row of a listing taken out whole; also the row type of the file-found and age-type events.
struct MFtpFileInfo {
  std::string Attributes;   // permission and type text
  std::string Date;         // locale date text
  std::string Reserved;     // never filled
  std::string Description;  // from an index file
  std::string Name;
  std::string Size;         // decimal digits only
  std::string Link;         // from "->" on, or empty
  int32_t ReservedValue = 0;
};

// Column indexes of a listing table.
enum : int {
  colReserved = -1,
  colAttributes = 0,
  colDate = 1,
  colSize = 2,
  colLink = 3,
  colDescription = 4,
  colName = 5,
};

// The listing table. Every column always holds Count() cells; sizes are kept as digits only.
class TMFtpFileInfoList {
public:
  int Count() const { return static_cast<int>(rows_.Size()); }
  // The memory the rows take: the text of their cells and the bounds of each row's cells.
  size_t Bytes() const { return text_.Size() + rows_.Size() * sizeof(RowBounds); }

  // Replaces the rows with a copy of Source's rows (the reserved column of the copy is empty).
  void Assign(const TMFtpFileInfoList& source);
  // Replaces the rows with Source's, which is left empty (no copy of a large listing).
  void Assign(TMFtpFileInfoList&& source);
  // Appends one row; note the argument order differs from the column order.
  void Add(std::string_view name, std::string_view attributes, std::string_view date, std::string_view size,
           std::string_view link, std::string_view description);
  void Clear();
  // Empties one column's cells in every row.
  void ClearColumn(int column);
  // Clears the table and gives its storage back.
  void FreeColumns();
  // Lowest row whose name equals Name without regard to ASCII letter case, or -1.
  int IndexOfName(std::string_view name) const;
  // Replaces one cell; a row or column out of range raises EListError and changes nothing.
  void SetColumn(int row, int column, std::string value);
  // One row as a record; a row out of range raises EListError "List index out of bounds (<row>)".
  MFtpFileInfo GetItem(int row) const;
  // One cell's text without a copy, valid until the table next changes; errors as SetColumn's.
  std::string_view Cell(int row, int column) const;
  // Whether a cell of the six columns (the reserved one aside) holds a CR or LF.
  bool HasLineBreakInCells() const;

private:
  static constexpr size_t Columns = 7;  // the reserved column and colAttributes to colName
  // Bounds of one row's cells in text_, column by column from colReserved: cell c runs from bound c to c + 1.
  using RowBounds = std::array<uint32_t, Columns + 1>;

  static size_t SlotOf(int column);
  void CheckRow(int row) const;
  // Appends one row of cells (in slot order) to the text and returns their bounds.
  RowBounds AppendCells(const std::array<std::string_view, Columns>& cells);
  // Writes Cells (in slot order) at the end of Text, which must not hold them; their bounds.
  static RowBounds WriteCells(TGrowingArray<char>& text, const std::array<std::string_view, Columns>& cells);
  std::string_view CellAt(size_t row, size_t slot) const;
  std::array<std::string_view, Columns> CellsOf(size_t row) const;
  // Writes the text anew from Source's rows, without what moved rows left behind; the cells of slot
  // Emptied (if any) become empty.
  void Rebuild(const TMFtpFileInfoList& source, size_t emptied);

  // A large listing is a hundred thousand rows: one text for all cells and eight bounds a row keep it a
  // fraction of the size separate strings take. A replaced cell moves its row to the end of the text.
  TGrowingArray<char> text_;
  TGrowingArray<RowBounds> rows_;
  size_t unused_ = 0;  // bytes of text_ that moved rows left behind
};

// Text with every character other than "0" to "9" removed.
std::string DigitsOnly(std::string_view text);

} // namespace ferrowyn
