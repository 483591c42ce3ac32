// The list view over a real engine whose listing tables the tests fill themselves: the engine's listeners
// are fired as a completed listing fires them, with no network.
#include "app/FtpListView.h"

#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/FileIcons.h"
#include "app/ScreenCursor.h"
#include "tests/app/AppFixture.h"
#include "platform/DateFormat.h"

namespace ferrowyn {
namespace {

using Texts = std::vector<std::string>;

// An engine whose listeners the tests fire as the engine itself would.
class TListedEngine : public TMFtp {
public:
  // Whether the engine lives on afterwards does not matter here: the tests own it.
  void Notify(int kind) { (void)NotifyListeners(kind); }
  void Info(FtpInfo code) { (void)DoFtpInfo(code); }
  void ListingDone() { Notify(notifyListingDone); }
};

enum Column { Name, Size, Modified, Attributes, Type, Description };

class FtpListViewTest : public ::testing::Test {
protected:
  FtpListViewTest() : savedFormats_(FormatSettings()) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A day-first date, so that date order and text order differ.
    FormatSettings().ShortDateFormat = "d/m/yyyy";
    FormatSettings().DateSeparator = '/';
    engine.CurrentDirectory = "/pub";
    view->OnRePopulated = [this](TMFtpListView*) {
      ++repopulated;
      cursorDuringRebuild = ScreenCursor();
    };
  }
  ~FtpListViewTest() override {
    FormatSettings() = savedFormats_;
    QLocale::setDefault(QLocale::system());
  }

  void AddFolder(const std::string& name, const std::string& date = "1/6/2019", const std::string& description = "") {
    engine.Folders.Add(name, "drwxr-xr-x", date, "", "", description);
  }
  void AddFile(const std::string& name, const std::string& size = "1", const std::string& date = "1/6/2019",
               const std::string& attributes = "-rw-r--r--", const std::string& description = "") {
    engine.Files.Add(name, attributes, date, size, "", description);
  }
  void Show() {
    view->SetClient(&engine);
    view->Loaded();
  }
  // A column's texts in view order.
  Texts ColumnTexts(int column) const {
    Texts texts;
    for (int row = 0; row < view->RowCount(); ++row)
      texts.push_back(view->model()->index(row, column).data().toString().toStdString());
    return texts;
  }
  Texts Captions() const { return ColumnTexts(Name); }
  // The text of a column in the row with this caption.
  std::string Cell(const std::string& caption, int column) const {
    const Texts captions = Captions();
    const auto row = std::find(captions.begin(), captions.end(), caption) - captions.begin();
    return ColumnTexts(column).at(static_cast<size_t>(row));
  }
  void ClickHeader(int column) {
    QHeaderView* header = view->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  }

  TListedEngine engine;
  std::unique_ptr<TMFtpListView> view = std::make_unique<TMFtpListView>();
  int repopulated = 0;
  TScreenCursor cursorDuringRebuild = TScreenCursor::crDefault;

private:
  TFormatSettings savedFormats_;
};

TEST_F(FtpListViewTest, RowsFollowTheListing) {
  AddFolder("sub");
  AddFolder("bin");
  AddFile("a.txt");
  AddFile("data.unknown-kind");
  struct Case {
    const char* currentDirectory;
    bool displayDirectories;
    Texts captions;
    std::vector<int32_t> data;
  };
  const Case cases[] = {
      {"/", true, {"sub", "bin", "a.txt", "data.unknown-kind"}, {100000, 100001, 0, 1}},
      {"/pub", true, {"..", "sub", "bin", "a.txt", "data.unknown-kind"}, {-1, 100000, 100001, 0, 1}},
      {"", true, {"..", "sub", "bin", "a.txt", "data.unknown-kind"}, {-1, 100000, 100001, 0, 1}},
      {"/pub", false, {"..", "a.txt", "data.unknown-kind"}, {-1, 0, 1}},
  };
  Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.currentDirectory) + (c.displayDirectories ? " with folders" : " without folders"));
    engine.CurrentDirectory = c.currentDirectory;
    view->DisplayDirectories = c.displayDirectories;
    engine.ListingDone();
    EXPECT_EQ(Captions(), c.captions);
    ASSERT_EQ(view->ListItems.size(), c.captions.size());
    for (size_t row = 0; row < c.captions.size(); ++row) {
      EXPECT_EQ(view->ListItems[row], std::make_pair(c.captions[row], c.data[row]));
      EXPECT_EQ(view->RowCaption(static_cast<int>(row)), c.captions[row]);
      // Folders and ".." by what the row stands for; a file of a type nobody knows is still a file.
      EXPECT_EQ(view->IsFolder(static_cast<int>(row)), c.data[row] < 0 || c.data[row] >= 100000) << c.captions[row];
    }
  }
  EXPECT_FALSE(view->IsFolder(-1));
  EXPECT_EQ(view->RowCaption(99), "");
}

TEST_F(FtpListViewTest, CellTexts) {
  AddFolder("docs", "2/1/2020", "the documents");
  struct Case {
    const char* size;
    const char* attributes;
    const char* sizeText;
    const char* attributesText;
  };
  const Case cases[] = {
      {"0", "-rw-r--r--", "0", "644 -rw-r--r--"},
      {"1234", "d", "1,234", "000 d"},
      {"", "-", "0", "000 -"},
      {"00", "-rwxr-x---", "0", "750 -rwxr-x---"},
      {"3000000000", "", "3,000,000,000", "000 "},
      {"5368709120", "-rw-------", "5,368,709,120", "600 -rw-------"},  // 5 GiB
      {"99999999999999999999", "-r--r--r--", "0", "444 -r--r--r--"},   // beyond 64 bits
  };
  for (size_t i = 0; i < std::size(cases); ++i) AddFile("f" + std::to_string(i), cases[i].size, "1/6/2019", cases[i].attributes);
  Show();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(Cell(name, Size), cases[i].sizeText) << cases[i].size;
    EXPECT_EQ(Cell(name, Attributes), cases[i].attributesText) << cases[i].attributes;
  }
  EXPECT_EQ(Cell("docs", Size), "");
  EXPECT_EQ(Cell("docs", Modified), "2/1/2020");
  EXPECT_EQ(Cell("docs", Attributes), "755 drwxr-xr-x");
  EXPECT_EQ(Cell("docs", Type), "File Folder");
  EXPECT_EQ(Cell("docs", Description), "the documents");
  EXPECT_EQ(Cell("..", Size), "");
  EXPECT_EQ(view->model()->headerData(Size, Qt::Horizontal).toString(), "Size");
  EXPECT_GE(view->columnWidth(Size), 84);  // 84 pixels at the original desktop font, more at wider ones
}

// At every desktop font and date format the Modified and Attributes columns are wide enough for every
// date and permission text they show, and each column for its caption; the other columns follow the font.
TEST_F(FtpListViewTest, ColumnsShowWholeDatesPermissionsAndCaptions) {
  struct Format {
    const char* label;
    const char* date;
    char separator;
    const char* time;
    const char* am;
    const char* pm;
  };
  const Format formats[] = {
      {"month first, 12 hours", "m/d/yyyy", '/', "h:nn:ss AM/PM", "AM", "PM"},
      {"year first", "yyyy/mm/dd", '-', "hh:nn:ss", "AM", "PM"},
      {"day first", "dd/mm/yyyy", '.', "hh:nn:ss", "AM", "PM"},
      {"long day-half names", "dd/mm/yyyy", '/', "hh:nn:ss ampm", "vorm.", "nachm."},
  };
  const TDateTime dates[] = {EncodeDate(2026, 12, 17) + EncodeTime(12, 34, 56, 0),
                             EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 0),
                             EncodeDate(2019, 11, 30) + EncodeTime(9, 8, 7, 0), EncodeDate(2019, 11, 30)};
  const char* const attributes[] = {"-rw-r--r--", "drwxrwxrwx", "lrwxrwxrwx", "-rwsr-sr-t"};
  std::vector<int> sizeWidths;
  for (const QFont& font : testsupport::DesktopFonts()) {
    testsupport::ScopedApplicationFont desktop(font);
    for (const auto& format : formats) {
      SCOPED_TRACE(font.toString().toStdString() + ", " + format.label);
      FormatSettings().ShortDateFormat = format.date;
      FormatSettings().DateSeparator = format.separator;
      FormatSettings().LongTimeFormat = format.time;
      FormatSettings().TimeAMString = format.am;
      FormatSettings().TimePMString = format.pm;
      TListedEngine listed;
      listed.CurrentDirectory.assign(1, '/');  // (assigning "/" trips a false -Wrestrict of GCC 12)
      for (const TDateTime date : dates)
        for (const char* mode : attributes)
          listed.Files.Add(std::string("f").append(std::to_string(listed.Files.Count())), mode, DateTimeToStr(date), "1", "", "");
      TMFtpListView shown;
      shown.SetClient(&listed);
      shown.Loaded();
      ASSERT_EQ(shown.RowCount(), static_cast<int>(std::size(dates) * std::size(attributes)));
      for (const int column : {Modified, Attributes})
        for (int row = 0; row < shown.RowCount(); ++row) {
          const QModelIndex cell = shown.model()->index(row, column);
          EXPECT_LE(shown.sizeHintForIndex(cell).width(), shown.columnWidth(column)) << cell.data().toString().toStdString();
        }
      for (int column = Name; column <= Description; ++column)
        EXPECT_LE(shown.header()->sectionSizeHint(column), shown.columnWidth(column)) << column;
      if (&format == &formats[0]) sizeWidths.push_back(shown.columnWidth(Size));
    }
  }
  // Wider fonts, wider columns: DejaVu Sans 11 points against DejaVu Sans Condensed 8 points.
  EXPECT_GT(sizeWidths.at(1), sizeWidths.at(2) * 5 / 4);
}

TEST_F(FtpListViewTest, HeaderClicksSortByTypedValuesWithParentFirst) {
  AddFolder("Docs", "1/6/2019", "delta");
  AddFile("a.txt", "5368709120", "2/1/2020", "-rw-r--r--", "Charlie");
  AddFile("B.zip", "900", "31/12/2019", "-rw-------", "bravo");
  AddFile("c.bin", "10000", "10/1/2020", "-rwxr-xr-x", "Alpha");
  Show();
  view->resize(800, 300);
  view->show();
  // Nothing sorts before the first click, rebuilds and explicit re-sorts included.
  const Texts populateOrder = {"..", "Docs", "a.txt", "B.zip", "c.bin"};
  for (int rebuild = 0; rebuild < 3; ++rebuild) engine.ListingDone();
  view->ReSort();
  EXPECT_EQ(Captions(), populateOrder);

  struct Case {
    Column column;
    Texts ascending;  // after ".."
  };
  const Case cases[] = {
      {Name, {"a.txt", "B.zip", "c.bin", "Docs"}},        // without regard to case
      {Size, {"Docs", "B.zip", "c.bin", "a.txt"}},        // as numbers, 5 GiB last; no size first
      {Modified, {"Docs", "B.zip", "a.txt", "c.bin"}},    // as dates, not as day-first text
      {Attributes, {"B.zip", "a.txt", "c.bin", "Docs"}},
      {Description, {"c.bin", "B.zip", "a.txt", "Docs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    Texts ascending = {".."};
    ascending.insert(ascending.end(), c.ascending.begin(), c.ascending.end());
    Texts descending = {".."};
    descending.insert(descending.end(), c.ascending.rbegin(), c.ascending.rend());
    ClickHeader(c.column);
    EXPECT_EQ(Captions(), ascending);
    ClickHeader(c.column);
    EXPECT_EQ(Captions(), descending);
    EXPECT_EQ(view->header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A rebuild keeps the user's order.
    engine.ListingDone();
    EXPECT_EQ(Captions(), descending);
  }
  // The selection is read through the sort.
  ClickHeader(Name);
  const QRect secondRow = view->visualRect(view->model()->index(2, Name));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, secondRow.center());
  EXPECT_EQ(view->SelectedRow(), 2);
  EXPECT_EQ(view->RowCaption(view->SelectedRow()), "B.zip");
  EXPECT_FALSE(view->IsFolder(2));
  EXPECT_TRUE(view->IsFolder(4));  // "Docs"

  // Type names come from the system's MIME database: only their order is checked.
  ClickHeader(Type);
  const Texts types = ColumnTexts(Type);
  EXPECT_EQ(Captions().front(), "..");
  EXPECT_TRUE(std::is_sorted(types.begin() + 1, types.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
  }));
}

TEST_F(FtpListViewTest, DescriptionsFollowTheirEntriesAlsoAfterASort) {
  AddFolder("sub");
  AddFile("b.txt");
  AddFile("a.txt");
  Show();
  view->resize(800, 300);
  view->show();
  ClickHeader(Name);
  engine.Folders.SetColumn(0, colDescription, "folder text");
  engine.Files.SetColumn(0, colDescription, "text of b");
  engine.Files.SetColumn(1, colDescription, "text of a");
  engine.Notify(notifyIndexFileReceived);
  EXPECT_EQ(Captions(), (Texts{"..", "a.txt", "b.txt", "sub"}));
  EXPECT_EQ(ColumnTexts(Description), (Texts{"", "text of a", "text of b", "folder text"}));
}

// Past 100,000 files a file's Data equals a folder's; the rows still know which entry they show.
TEST_F(FtpListViewTest, DescriptionsLandOnTheirRowsBeyondOneHundredThousandEntries) {
  constexpr int Files = 100'001;
  AddFolder("folder");
  for (int i = 0; i < Files; ++i) AddFile("f");
  Show();
  engine.Folders.SetColumn(0, colDescription, "of the folder");
  engine.Files.SetColumn(Files - 1, colDescription, "of the last file");
  engine.Notify(notifyIndexFileReceived);
  ASSERT_EQ(view->RowCount(), Files + 2);
  EXPECT_EQ(view->ListItems.back().second, 100'000);  // file Data i: 100,000 here, as folder 0's
  EXPECT_EQ(view->model()->index(1, Description).data().toString(), "of the folder");
  EXPECT_EQ(view->model()->index(2, Description).data().toString(), "");
  EXPECT_EQ(view->model()->index(Files + 1, Description).data().toString(), "of the last file");
  EXPECT_FALSE(view->IsFolder(Files + 1));
}

TEST_F(FtpListViewTest, BindingAndListeners) {
  AddFile("a.txt");
  view->SetClient(&engine);  // a listing already there shows at once
  EXPECT_EQ(Captions(), (Texts{"..", "a.txt"}));
  EXPECT_EQ(repopulated, 1);
  view->SetClient(&engine);
  EXPECT_EQ(repopulated, 1);

  // A listing starting leaves ordinary rows until the rebuild.
  engine.Info(infoListingStarted);
  EXPECT_EQ(view->RowCount(), 2);

  view->SetClient(nullptr);
  EXPECT_EQ(view->RowCount(), 0);
  EXPECT_TRUE(view->ListItems.empty());
  engine.ListingDone();
  EXPECT_EQ(repopulated, 1);
}

TEST_F(FtpListViewTest, OwnerDataEmptiesOnListingStartAndBuildsNothing) {
  AddFile("a.txt");
  Show();
  view->OwnerData = true;
  engine.Info(infoListingStarted);
  EXPECT_EQ(view->RowCount(), 0);
  engine.ListingDone();
  EXPECT_EQ(view->RowCount(), 0);
  EXPECT_EQ(repopulated, 1);
}

TEST_F(FtpListViewTest, FullListenerRowsRegisterNothingAndUnbindingRemovesNothing) {
  int others = 0;
  for (int slot = 0; slot < 16; ++slot) {
    engine.AddInfoListener([&](TComponent*, FtpInfo, const std::string&) { ++others; });
    engine.AddNotifyListener(notifyListingDone, [&](TComponent*) { ++others; });
    engine.AddNotifyListener(notifyIndexFileReceived, [&](TComponent*) { ++others; });
  }
  EXPECT_EQ(engine.AddNotifyListener(notifyListingDone, [](TComponent*) {}), -1);
  AddFile("a.txt");
  view->SetClient(&engine);  // shows the listing there is, but hears nothing
  EXPECT_EQ(repopulated, 1);
  engine.ListingDone();
  EXPECT_EQ(repopulated, 1);
  view->SetClient(nullptr);
  engine.ListingDone();
  engine.Notify(notifyIndexFileReceived);
  engine.Info(infoListingStarted);
  EXPECT_EQ(others, 16 * 4);
}

// Icons and type names come from the name alone: a folder on disk is no folder by name.
TEST(FileIcons, OneIndexPerTypeByNameOnly) {
  TFileIcons icons;
  const auto text = icons.Lookup("a.txt");
  EXPECT_EQ(icons.Lookup("b.txt").IconIndex, text.IconIndex);
  EXPECT_NE(icons.Lookup("c.png").IconIndex, text.IconIndex);
  EXPECT_NE(text.IconIndex, TFileIcons::FolderIndex);
  const auto existingFolder = icons.Lookup("/tmp");
  EXPECT_EQ(existingFolder.IconIndex, icons.Lookup("no-such-name").IconIndex);
  EXPECT_NE(existingFolder.IconIndex, TFileIcons::FolderIndex);
  EXPECT_FALSE(text.TypeName.empty());
}

// The age handler gets the entry as a record it may change; the row shows the record as the handler left it.
TEST_F(FtpListViewTest, RowShowsTheRecordAsTheAgeHandlerLeftIt) {
  AddFile("a.txt", "10", "1/6/2019");
  AddFile("b.txt", "20", "1/6/2019");
  view->FileFilter = {.Active = true, .ByAge = true, .AgeClass = 0};
  view->OnAgeTypeNeeded = [](QObject*, MFtpFileInfo& info, TAgeType&) {
    if (info.Name != "a.txt") return;
    info.Name = "renamed.txt";
    info.Size = "1234";
    info.Date = "2/1/2020";
    info.Description = "changed";
  };
  Show();
  EXPECT_EQ(Captions(), (Texts{"..", "renamed.txt", "b.txt"}));
  EXPECT_EQ(view->ListItems[1], std::make_pair(std::string("renamed.txt"), 0));
  EXPECT_EQ(Cell("renamed.txt", Size), "1,234");
  EXPECT_EQ(Cell("renamed.txt", Modified), "2/1/2020");
  EXPECT_EQ(Cell("renamed.txt", Description), "changed");
  EXPECT_EQ(Cell("b.txt", Size), "20");
  view->resize(800, 300);
  view->show();
  ClickHeader(Size);
  EXPECT_EQ(Captions(), (Texts{"..", "b.txt", "renamed.txt"}));
}

// A big folder of a few kinds of file: the MIME database is asked once per extension (or end that decides,
// "*.tar.gz", "*~"), and about a name that a pattern of another form could match ("Makefile", "README*",
// "*.so.[0-9]*") by the whole name; every row gets the answer the database gives for its own name.
TEST_F(FtpListViewTest, MimeDatabaseIsAskedOncePerExtension) {
  QMimeDatabase mimes;
  std::vector<std::string> asked;
  view->SetFileIcons(std::make_unique<TFileIcons>([&](const QString& name) {
    asked.push_back(name.toStdString());
    return mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  }));
  const Texts extensions = {".txt", ".TXT", ".jpg", ".gz", ".tar.gz", ".c", ".C", "", "~"};
  // "MA\u212AEFILE" has a Kelvin sign, which the database lower-cases to "k": "makefile".
  const Texts ownNames = {"Makefile", "README.md", "libz.so.1", "MA\xE2\x84\xAA" "EFILE"};
  constexpr int PerExtension = 300;
  for (int i = 0; i < PerExtension; ++i)
    for (const std::string& extension : extensions) AddFile("file " + std::to_string(i) + extension);
  for (const std::string& name : ownNames) AddFile(name);
  Show();
  EXPECT_EQ(asked.size(), extensions.size() + ownNames.size());
  ASSERT_EQ(view->RowCount(),
            1 + PerExtension * static_cast<int>(extensions.size()) + static_cast<int>(ownNames.size()));
  for (int row = 1; row < view->RowCount(); ++row) {
    const QString name = view->model()->index(row, Name).data().toString();
    const QString type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).comment().left(80);
    ASSERT_EQ(view->model()->index(row, Type).data().toString(), type) << name.toStdString();
  }
  // The answers differ where the whole name decides, or the letter case of the extension.
  EXPECT_NE(Cell("file 0.tar.gz", Type), Cell("file 0.gz", Type));
  EXPECT_NE(Cell("README.md", Type), Cell("file 0", Type));
  EXPECT_EQ(Cell("MA\xE2\x84\xAA" "EFILE", Type), Cell("Makefile", Type));
  EXPECT_NE(Cell("file 0.C", Type), Cell("file 0.c", Type));
}

TEST(FtpListViewLifetime, ViewGoesFirstThenEngineFiresItsListeners) {
  TListedEngine engine;
  engine.Files.Add("a.txt", "", "", "1", "", "");
  auto view = std::make_unique<TMFtpListView>();
  view->SetClient(&engine);
  view.reset();
  engine.ListingDone();
  engine.Notify(notifyIndexFileReceived);
  engine.Info(infoListingStarted);
  // Its slots are free again.
  for (int slot = 0; slot < 16; ++slot) EXPECT_NE(engine.AddNotifyListener(notifyListingDone, [](TComponent*) {}), -1);
}

TEST(FtpListViewLifetime, EngineGoesFirst) {
  TMFtpListView view;
  auto engine = std::make_unique<TListedEngine>();
  engine->Files.Add("a.txt", "", "", "1", "", "");
  view.SetClient(engine.get());
  engine.reset();
  view.Populate();
  view.UpdateDescriptions();
  view.UploadFiles({"/tmp/a"});
  EXPECT_EQ(view.RowCount(), 2);
  EXPECT_EQ(view.UploadFailures().size(), 1u);
}  // the view's destructor must not touch the engine

TEST_F(FtpListViewTest, Filter) {
  AddFile("README", "10", "15/1/2020");
  AddFile("notes.txt", "2000", "1/2/2020");
  AddFile("page.htm", "3000000000", "15/1/2020");
  AddFile("odd.txt", "", "someday");  // neither size nor date reads
  const Texts all = {"README", "notes.txt", "page.htm", "odd.txt"};
  struct Case {
    const char* label;
    TFileFilter filter;
    bool ageHandler;
    Texts passing;
  };
  const double jan15 = 43'845, jan31 = 43'861;  // 2020-01-15 and 2020-01-31
  const Case cases[] = {
      {"inactive", {.Active = false, .ByExtension = true, .Extensions = ".zip"}, false, all},
      {"extension; no extension passes", {.Active = true, .ByExtension = true, .Extensions = " .TXT ;.zip"}, false,
       {"README", "notes.txt", "odd.txt"}},
      {"name is lower-cased, the text is not", {.Active = true, .ByName = true, .NameContains = "Read"}, false, {}},
      {"name", {.Active = true, .ByName = true, .NameContains = "read"}, false, {"README"}},
      {"empty name text", {.Active = true, .ByName = true}, false, all},
      {"date; unreadable date fails", {.Active = true, .ByDate = true, .DateFrom = jan15, .DateTo = jan31}, false,
       {"README", "page.htm"}},
      {"size 64-bit; missing size fails", {.Active = true, .BySize = true, .SizeFrom = 1000, .SizeTo = 3e9}, false,
       {"notes.txt", "page.htm"}},
      {"age class 0", {.Active = true, .ByAge = true, .AgeClass = 0}, true, all},
      {"age class 5", {.Active = true, .ByAge = true, .AgeClass = 5}, true, all},
      {"age without handler", {.Active = true, .ByAge = true, .AgeClass = 1}, false, all},
      {"age class 1 wants age type 2", {.Active = true, .ByAge = true, .AgeClass = 1}, true, {"notes.txt"}},
  };
  engine.CurrentDirectory = "/";
  Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    view->FileFilter = c.filter;
    view->OnAgeTypeNeeded = nullptr;
    if (c.ageHandler)
      view->OnAgeTypeNeeded = [](QObject*, MFtpFileInfo& info, TAgeType& age) {
        age = info.Name.starts_with("n") ? TAgeType::Age2 : TAgeType::Age0;
      };
    repopulated = 0;
    EXPECT_NO_THROW(engine.ListingDone());
    EXPECT_EQ(Captions(), c.passing);
    EXPECT_EQ(repopulated, 1);
    EXPECT_EQ(cursorDuringRebuild, TScreenCursor::crAppStart);
    EXPECT_EQ(ScreenCursor(), TScreenCursor::crDefault);
  }
}

} // namespace
} // namespace ferrowyn
