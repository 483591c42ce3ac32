/*
 * Tests for the program-wide application object and the favourites list. CreateGlobalApplication
 * reads FERROWYN_HOME as the program folder, points TempDir, ScriptsDir and DataDir beneath it,
 * creates Temp, then Scripts, then Data, and turns on Application().ShowHint. When a folder cannot
 * be made it raises EInOutError, makes none of the later folders and leaves any earlier object in
 * place. FreeGlobalApplication resets the pointer but leaves the folders on disk. The favourites
 * tests use a subclass that logs its own destruction to check the order in which items are freed.
 */
#include "settings/GlobalApplication.h"

#include <cerrno>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Errors.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder that FERROWYN_HOME points at for the test's lifetime.
class ProgramHome {
public:
  // Only direct children are listed, so an exact set of names shows that nothing else was created
  // beside the three folders.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    return names;
  }

private:
  // folder_ is declared before home_, so the folder exists before FERROWYN_HOME is pointed at it.
  // Members are destroyed in reverse order, so the variable is restored before the folder is
  // removed.
  testsupport::TempFolder folder_;
  testsupport::ScopedEnvironment home_{"FERROWYN_HOME", folder_.Path().c_str()};

public:
  // Declared after folder_, so it is initialised from a folder that has already been built.
  const std::string& path = folder_.Path();
};

class GlobalApplicationTest : public ::testing::Test {
protected:
  // Frees the object after every test, including the object the failure test keeps from its
  // earlier home, so no test sees another test's object.
  void TearDown() override { FreeGlobalApplication(); }
};

TEST_F(GlobalApplicationTest, CreatesTheMissingFoldersBesideTheProgram) {
  ProgramHome home;
  // Cleared first so that the true read afterwards proves that CreateGlobalApplication sets it.
  Application().ShowHint = false;
  CreateGlobalApplication();
  ASSERT_NE(GlobalApplication, nullptr);
  EXPECT_TRUE(Application().ShowHint);
  EXPECT_EQ(GlobalApplication->ProgramDir, home.path);
  EXPECT_EQ(GlobalApplication->TempDir, home.path + "/Temp");
  EXPECT_EQ(GlobalApplication->ScriptsDir, home.path + "/Scripts");
  EXPECT_EQ(GlobalApplication->DataDir, home.path + "/Data");
  EXPECT_EQ(home.Entries(), (std::set<std::string>{"Temp", "Scripts", "Data"}));
  for (const char* name : {"Temp", "Scripts", "Data"}) EXPECT_TRUE(fs::is_directory(home.path + "/" + name)) << name;

  FreeGlobalApplication();
  EXPECT_EQ(GlobalApplication, nullptr);
  EXPECT_TRUE(fs::is_directory(home.path + "/Temp")) << "the folders outlive the object";
}

// A FERROWYN_HOME that does not exist yet is made with its parents, for the user alone.
TEST_F(GlobalApplicationTest, AProgramFolderNotThereYetIsMadePrivate) {
  testsupport::TempFolder base;
  const std::string path = base.PathOf("new/home");
  testsupport::ScopedEnvironment home("FERROWYN_HOME", path.c_str());
  CreateGlobalApplication();
  ASSERT_NE(GlobalApplication, nullptr);
  EXPECT_EQ(GlobalApplication->TempDir, path + "/Temp");
  EXPECT_TRUE(fs::is_directory(path + "/Temp"));
  // Exactly owner read, write and execute, with no group or other bits, on the newly made
  // FERROWYN_HOME folder itself.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
}

TEST_F(GlobalApplicationTest, ExistingFoldersAreLeftAsTheyAre) {
  ProgramHome home;
  for (const char* name : {"Temp", "Scripts", "Data"}) {
    fs::create_directory(home.path + "/" + name);
    testsupport::WriteFileBytes(home.path + "/" + name + "/keep", name);
  }
  ASSERT_NO_THROW(CreateGlobalApplication());
  ASSERT_NE(GlobalApplication, nullptr);
  EXPECT_EQ(home.Entries(), (std::set<std::string>{"Temp", "Scripts", "Data"}));
  for (const char* name : {"Temp", "Scripts", "Data"}) EXPECT_TRUE(fs::exists(home.path + "/" + name + "/keep")) << name;
}

TEST_F(GlobalApplicationTest, AFileInPlaceOfAFolderStopsTheObjectAndKeepsTheOldOne) {
  ProgramHome earlier;
  CreateGlobalApplication();
  ASSERT_NE(GlobalApplication, nullptr);
  // The address is kept to show that the failed call below neither replaces nor frees the existing
  // object.
  const TGlobalApplication* before = GlobalApplication.get();

  ProgramHome home;
  // Data is the last of the three folders, so Temp and Scripts are made before the clash, as the
  // checks after the catch confirm.
  testsupport::WriteFileBytes(home.path + "/Data", "a file, not a folder");
  try {
    CreateGlobalApplication();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, EEXIST);
    EXPECT_NE(std::string(e.what()).find(home.path + "/Data"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(home.path + "/Temp"));
  EXPECT_TRUE(fs::is_directory(home.path + "/Scripts"));
  EXPECT_TRUE(fs::is_regular_file(home.path + "/Data"));
  EXPECT_EQ(GlobalApplication.get(), before);
  EXPECT_EQ(GlobalApplication->ProgramDir, earlier.path);
}

TEST_F(GlobalApplicationTest, TheFirstFailureStopsTheLaterFolders) {
  ProgramHome home;
  // Temp is made first, so blocking it leaves only the file; Scripts and Data are never created.
  testsupport::WriteFileBytes(home.path + "/Temp", "a file, not a folder");
  EXPECT_THROW(CreateGlobalApplication(), EInOutError);
  EXPECT_EQ(GlobalApplication, nullptr);
  EXPECT_EQ(home.Entries(), (std::set<std::string>{"Temp"}));
}

// A favourite that records its destruction.
class CountedFavorite : public TFavorite {
public:
  // Keeps a reference to the log, so the vector must outlive every favourite that writes to it.
  CountedFavorite(int id, std::vector<int>& log) : id_(id), log_(log) {}
  ~CountedFavorite() override { log_.push_back(id_); }

private:
  int id_;
  std::vector<int>& log_;
};

TEST(Favorites, ClearFreesFromTheLastToTheFirst) {
  std::vector<int> destroyed;
  TFavoritesClass favorites;
  // Clearing an empty list is expected to do nothing and raise nothing.
  favorites.Clear();
  EXPECT_TRUE(favorites.Items.empty());
  for (int id : {1, 2, 3}) favorites.Items.push_back(std::make_unique<CountedFavorite>(id, destroyed));
  favorites.Clear();
  // Items 1, 2 and 3 were pushed in that order, so the log 3, 2, 1 shows Clear frees from the
  // back.
  EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(favorites.Items.empty());
}

TEST(Favorites, FreeingTheProgramListFreesWhatItStillHolds) {
  std::vector<int> destroyed;
  CreateFavoritesList();
  ASSERT_NE(FavoritesList, nullptr);
  EXPECT_TRUE(FavoritesList->Items.empty());
  for (int id : {1, 2}) FavoritesList->Items.push_back(std::make_unique<CountedFavorite>(id, destroyed));
  // Freeing the list destroys what it still holds, newest first, and resets the program-wide
  // pointer.
  FreeFavoritesList();
  EXPECT_EQ(FavoritesList, nullptr);
  EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}

} // namespace
} // namespace ferrowyn
