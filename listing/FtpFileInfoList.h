#pragma once
// A remote folder listing: seven parallel columns of text, one row per entry, in the order added.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  int Count() const { return count_; }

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

private:
  std::vector<std::string>& Column(int column);
  const std::vector<std::string>& Column(int column) const;
  void CheckRow(int row) const;

  std::array<std::vector<std::string>, 7> columns_;  // indexed by column + 1
  int count_ = 0;
};

// Text with every character other than "0" to "9" removed.
std::string DigitsOnly(std::string_view text);

} // namespace ferrowyn
