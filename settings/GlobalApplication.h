#pragma once
// The application-folder object, which makes sure the folders "Temp", "Scripts" and "Data" exist
// beside the program, and the program-wide favourites list.
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn {

// Program folders, set once when the object is made; the folders stay on disk after it is freed.
class TGlobalApplication {
public:
  // Switches hints on and creates any of the three folders that is missing, in the order Temp,
  // Scripts, Data; the first folder that cannot be created raises EInOutError at once.
  TGlobalApplication();
  TGlobalApplication(const TGlobalApplication&) = delete;
  TGlobalApplication& operator=(const TGlobalApplication&) = delete;

  // Folder for the program's own files (ProgramFolder()).
  std::string ProgramDir;
  // ProgramDir + "/Temp"; the engine's listing log is written here.
  std::string TempDir;
  // ProgramDir + "/Scripts".
  std::string ScriptsDir;
  // ProgramDir + "/Data".
  std::string DataDir;
};

// The one application-folder object; empty until CreateGlobalApplication succeeds.
extern std::unique_ptr<TGlobalApplication> GlobalApplication;
// Makes the application-folder object; on an exception GlobalApplication stays as it was.
void CreateGlobalApplication();
// Frees the application-folder object.
void FreeGlobalApplication();

// Base of the objects the favourites list owns.
class TFavorite {
public:
  virtual ~TFavorite() = default;
};

// A list that owns its favourites and frees them, last first.
class TFavoritesClass {
public:
  TFavoritesClass() = default;
  TFavoritesClass(const TFavoritesClass&) = delete;
  TFavoritesClass& operator=(const TFavoritesClass&) = delete;
  ~TFavoritesClass();

  // Frees every favourite, from the last to the first, leaving the list empty.
  void Clear();

  // The owned favourites.
  std::vector<std::unique_ptr<TFavorite>> Items;
};

// The one favourites list, from program start-up to shut-down.
extern std::unique_ptr<TFavoritesClass> FavoritesList;
// Makes an empty favourites list (program start-up), replacing any earlier one.
void CreateFavoritesList();
// Frees the favourites list and whatever it still holds (program shut-down).
void FreeFavoritesList();

} // namespace ferrowyn
