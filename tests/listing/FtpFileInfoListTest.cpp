/*
 * Checks the file-info table that keeps a listing's rows as separate columns: name, attributes,
 * date, size, link, description and a reserved pair. Rows go in through Add and come out whole
 * through GetItem, or one cell at a time through Cell. SetColumn and ClearColumn change one
 * column, while Clear and Assign (copying or taking over another table) replace all rows at once.
 * The tests check that sizes keep only their digits, that name lookup folds ASCII case alone, and
 * that the row count and the columns still agree after each bulk change. Out-of-range rows and
 * columns raise EListError naming the bad index and leave the table as it was.
 */
#include "listing/FtpFileInfoList.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/Errors.h"

namespace ferrowyn {
namespace {

// Each row below Count must be readable and row Count must fail, so a column left longer or
// shorter than the others shows up here.
void ExpectConsistent(const TMFtpFileInfoList& table) {
  for (int row = 0; row < table.Count(); ++row) EXPECT_NO_THROW(table.GetItem(row));
  EXPECT_THROW(table.GetItem(table.Count()), EListError);
}

// Size keeps its digits alone: "1,234 bytes" becomes "1234" and "-5" becomes "5", while an empty
// size stays empty. The reserved text and value start empty and 0.
TEST(FtpFileInfoList, AddStoresEveryFieldInItsColumnAndSizesAsDigits) {
  TMFtpFileInfoList table;
  table.Add("a.txt", "-rw-r--r--", "2019-03-03", "1,234 bytes", "-> b", "notes");
  table.Add("b", "d", "", "-5", "", "");
  table.Add("c", "", "", "", "", "");
  ASSERT_EQ(table.Count(), 3);
  const auto a = table.GetItem(0);
  EXPECT_EQ(a.Name, "a.txt");
  EXPECT_EQ(a.Attributes, "-rw-r--r--");
  EXPECT_EQ(a.Date, "2019-03-03");
  EXPECT_EQ(a.Size, "1234");
  EXPECT_EQ(a.Link, "-> b");
  EXPECT_EQ(a.Description, "notes");
  EXPECT_EQ(a.Reserved, "");
  EXPECT_EQ(a.ReservedValue, 0);
  EXPECT_EQ(table.GetItem(1).Size, "5");
  EXPECT_EQ(table.GetItem(2).Size, "");
}

// GetItem gives the size already reduced to digits, so adding a row's own fields back must give an
// identical row.
TEST(FtpFileInfoList, RowTakenOutAndAddedBackIsTheSameRow) {
  TMFtpFileInfoList table;
  table.Add("n", "a", "d", "12", "l", "x");
  const auto item = table.GetItem(0);
  table.Add(item.Name, item.Attributes, item.Date, item.Size, item.Link, item.Description);
  const auto copy = table.GetItem(1);
  EXPECT_EQ(std::tie(copy.Name, copy.Attributes, copy.Date, copy.Size, copy.Link, copy.Description),
            std::tie(item.Name, item.Attributes, item.Date, item.Size, item.Link, item.Description));
}

// An empty table gives -1. Of "Readme" (row 2) and "README" (row 5), the first wins. Only ASCII
// letters fold: the t of "été" matches T, but the two-byte é does not match É.
TEST(FtpFileInfoList, IndexOfNameFindsTheFirstRowWhateverTheAsciiCase) {
  TMFtpFileInfoList table;
  EXPECT_EQ(table.IndexOfName("readme"), -1);
  for (const char* name : {"a", "b", "Readme", "c", "d", "README"}) table.Add(name, "", "", "", "", "");
  EXPECT_EQ(table.IndexOfName("readme"), 2);
  EXPECT_EQ(table.IndexOfName("D"), 4);
  EXPECT_EQ(table.IndexOfName("e"), -1);
  table.Add("\xC3\xA9t\xC3\xA9", "", "", "", "", "");
  EXPECT_EQ(table.IndexOfName("\xC3\x89T\xC3\x89"), -1);  // "ÉTÉ" is not folded onto "été"
  EXPECT_EQ(table.IndexOfName("\xC3\xA9T\xC3\xA9"), 6);
}

TEST(FtpFileInfoList, ClearAndAssignKeepEveryColumnTheSameLength) {
  TMFtpFileInfoList source, target;
  source.Add("a", "-", "d1", "1", "", "");
  source.Add("b", "d", "d2", "2", "", "desc");
  target.Add("old", "", "", "", "", "");
  // The target's own row "old" is replaced, not kept ahead of the copied rows.
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.GetItem(1).Description, "desc");
  EXPECT_EQ(target.GetItem(1).Name, "b");
  ExpectConsistent(target);

  target.Assign(target);  // assigning a table to itself keeps it
  EXPECT_EQ(target.Count(), 2);

  target.Assign(TMFtpFileInfoList());
  EXPECT_EQ(target.Count(), 0);
  ExpectConsistent(target);

  source.Clear();
  EXPECT_EQ(source.Count(), 0);
  source.Add("c", "", "", "", "", "");
  EXPECT_EQ(source.GetItem(0).Name, "c");
  ExpectConsistent(source);
}

// Taking over a table leaves the source with zero rows that still accepts new ones.
TEST(FtpFileInfoList, AssignFromATableItTakesOverLeavesThatTableEmpty) {
  TMFtpFileInfoList source, target;
  source.Add("a", "-", "d", "1", "", "x");
  target.Add("old", "", "", "", "", "");
  target.Assign(std::move(source));
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(target.GetItem(0).Name, "a");
  EXPECT_EQ(target.GetItem(0).Description, "x");
  EXPECT_EQ(source.Count(), 0);
  ExpectConsistent(source);
  source.Add("b", "", "", "", "", "");
  EXPECT_EQ(source.GetItem(0).Name, "b");
  ExpectConsistent(target);
}

TEST(FtpFileInfoList, CellsAreSetAndClearedByColumn) {
  TMFtpFileInfoList table;
  table.ClearColumn(colDescription);  // nothing to clear on a new table
  table.Add("a", "", "", "", "", "one");
  table.Add("b", "", "", "", "", "two");
  table.SetColumn(1, colDescription, "second");
  EXPECT_EQ(table.GetItem(1).Description, "second");
  table.ClearColumn(colDescription);
  EXPECT_EQ(table.GetItem(0).Description, "");
  EXPECT_EQ(table.GetItem(1).Description, "");
}

// Round r gives row k a description of (k + r) % 7 x's, so the last round (19) leaves row 3 with
// 22 % 7 = 1 x. Sizes and names written before must survive all those rewrites.
TEST(FtpFileInfoList, ReplacedCellsOfEveryLengthLeaveTheOtherCellsAsTheyWere) {
  TMFtpFileInfoList table;
  for (int row = 0; row < 50; ++row) table.Add("name" + std::to_string(row), "-", "date", "1", "", "");
  // Longer, shorter and equal texts, over and over: rows move and the table's text is written anew.
  for (int round = 0; round < 20; ++round)
    for (int row = 0; row < 50; ++row)
      table.SetColumn(row, colDescription, std::string(static_cast<size_t>((row + round) % 7), 'x'));
  table.SetColumn(3, colSize, "1,024");
  // A row's own cells given back to the same table.
  const auto cells = [&](int row) {
    return std::tuple(table.Cell(row, colName), table.Cell(row, colAttributes), table.Cell(row, colDate),
                      table.Cell(row, colSize), table.Cell(row, colLink), table.Cell(row, colDescription));
  };
  std::apply([&](auto... cell) { table.Add(cell...); }, cells(3));
  ASSERT_EQ(table.Count(), 51);
  for (int row = 0; row < 50; ++row) {
    const auto item = table.GetItem(row);
    EXPECT_EQ(item.Name, "name" + std::to_string(row));
    EXPECT_EQ(item.Attributes, "-");
    EXPECT_EQ(item.Date, "date");
    EXPECT_EQ(item.Size, row == 3 ? "1024" : "1");
    EXPECT_EQ(item.Description, std::string(static_cast<size_t>((row + 19) % 7), 'x'));
  }
  // The row added from row 3's own cells must equal row 3 in every column, even though the table
  // grew while those cells were passed in.
  EXPECT_EQ(cells(50), cells(3));
  EXPECT_EQ(table.Cell(50, colName), "name3");
  EXPECT_EQ(table.Cell(50, colReserved), "");
  EXPECT_THROW(table.Cell(51, colName), EListError);
  EXPECT_THROW(table.Cell(0, 6), EListError);
}

// The error text carries the rejected index as given, including negative ones. Count and the
// existing row must be untouched afterwards.
TEST(FtpFileInfoList, OutOfRangeRowsAndColumnsAreErrorsThatChangeNothing) {
  TMFtpFileInfoList table;
  table.Add("a", "", "", "", "", "");
  const auto expectError = [](auto call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no error for " << text;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectError([&] { table.GetItem(1); }, "List index out of bounds (1)");
  expectError([&] { table.SetColumn(-1, colName, "x"); }, "List index out of bounds (-1)");
  expectError([&] { table.SetColumn(0, 6, "x"); }, "Column index out of bounds (6)");
  expectError([&] { table.SetColumn(0, -2, "x"); }, "Column index out of bounds (-2)");
  expectError([&] { table.ClearColumn(7); }, "Column index out of bounds (7)");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.GetItem(0).Name, "a");
}

} // namespace
} // namespace ferrowyn
