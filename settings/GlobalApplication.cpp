/*
 * Makes sure the program folder and its Temp, Scripts and Data subfolders exist and keeps their
 * paths in one shared object, and owns the program-wide favourites list. Both live in globals that
 * the create and free functions set and reset.
 */
#include "settings/GlobalApplication.h"

#include "platform/Application.h"
#include "platform/ProgramFolder.h"

namespace ferrowyn {

std::unique_ptr<TGlobalApplication> GlobalApplication;
std::unique_ptr<TFavoritesClass> FavoritesList;

namespace {

// Appends name to programDir with one delimiter between them, creates that folder when it is
// missing, and returns the joined path.
std::string EnsureProgramSubfolder(const std::string& programDir, const char* name) {
  std::string path = IncludeTrailingPathDelimiter(programDir) + name;
  EnsureDirectory(path);
  return path;
}

} // namespace

TGlobalApplication::TGlobalApplication() {
  Application().ShowHint = true;
  ProgramDir = ProgramFolder();
  // $FERROWYN_HOME may name a folder that is not there yet.
  ForceDirectories(ProgramDir, ProgramFolderMode);
  // These run only after ProgramDir exists, because each subfolder is created inside it.
  TempDir = EnsureProgramSubfolder(ProgramDir, "Temp");
  ScriptsDir = EnsureProgramSubfolder(ProgramDir, "Scripts");
  DataDir = EnsureProgramSubfolder(ProgramDir, "Data");
}

void CreateGlobalApplication() {
  // The object is built in a local first, so a throwing constructor leaves GlobalApplication
  // unchanged.
  auto created = std::make_unique<TGlobalApplication>();
  GlobalApplication = std::move(created);
}

void FreeGlobalApplication() { GlobalApplication.reset(); }

TFavoritesClass::~TFavoritesClass() { Clear(); }

void TFavoritesClass::Clear() {
  // vector::clear() does not promise an order of destruction; favourites go last first.
  while (!Items.empty()) Items.pop_back();
}

void CreateFavoritesList() { FavoritesList = std::make_unique<TFavoritesClass>(); }

void FreeFavoritesList() { FavoritesList.reset(); }

} // namespace ferrowyn
