#pragma once
// A list of an FTP engine's current remote folder: a ".." row, the folder rows and the file rows of the
// engine's latest listing, rebuilt whenever a listing completes. It also loads a site profile into its
// engine (which starts the log-in) and uploads a list of local files into the current remote folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTreeView>

#include "engine/Ftp.h"

namespace ferrowyn {

class TFtpRowModel;
class TFtpRowSortProxy;
class TFileIcons;

// Which file rows a rebuild keeps. Every switch starts off, texts empty, numbers 0.
struct TFileFilter {
  bool Active = false;
  bool ByExtension = false;
  std::string Extensions{};     // ";"-separated, with their dots: ".txt;.htm"
  bool ByName = false;
  std::string NameContains{};   // must occur in the lower-cased name
  bool ByDate = false;
  double DateFrom = 0, DateTo = 0;  // whole days, inclusive
  bool BySize = false;
  double SizeFrom = 0, SizeTo = 0;  // bytes, inclusive
  bool ByAge = false;
  uint8_t AgeClass = 0;         // 1 to 4; any other passes
};

// Age of a file as the owner classifies it; only the ordinals 0 to 3 matter.
enum class TAgeType : uint8_t { Age0, Age1, Age2, Age3 };
using TMFtpGetAgeTypeEvent = std::function<void(QObject* Sender, MFtpFileInfo& info, TAgeType& ageType)>;

// What a row stands for.
enum class TRowKind : uint8_t { Parent, Folder, File };

// One file of an upload list that did not arrive, and why.
struct TUploadFailure {
  std::string Path;
  std::string Reason;
};

// Caption and Data of every row, in the order Populate built them, read from the rows themselves; empty
// after a rebuild that built no rows (owner-drawn or owner-data), as the rows of before stay.
class TListItems {
public:
  size_t size() const;
  bool empty() const { return size() == 0; }
  std::pair<std::string, int32_t> operator[](size_t row) const;
  std::pair<std::string, int32_t> back() const { return (*this)[size() - 1]; }

private:
  friend class TMFtpListView;
  const TFtpRowModel* rows_ = nullptr;
  bool cleared_ = false;
};

class TMFtpListView : public QTreeView {
  Q_OBJECT
public:
  explicit TMFtpListView(QWidget* parent = nullptr);
  // Removes its listeners from a still-living engine.
  ~TMFtpListView() override;

  // Columns, drop registration and hover style; run once when the owner has set the properties.
  void Loaded();
  // The icon sets for the rows; repeated calls change nothing.
  void CreateSystemImageLists();
  // Takes the icons and type names of files from Icons from now on (tests count its look-ups).
  void SetFileIcons(std::unique_ptr<TFileIcons> icons);

  TMFtp* Client() const { return client_; }
  // Binds an engine (registers three listeners; shows its listing at once when it holds one) or none.
  void SetClient(TMFtp* client);
  bool Accept() const { return accept_; }
  void SetAccept(bool value);
  bool WebStyle() const { return webStyle_; }
  void SetWebStyle(bool value);
  // The view's background: the owner's "waiting" grey or the window colour.
  void SetColor(const QColor& color);

  // Rebuilds the rows from the engine's tables (listener of a completed listing).
  void Populate();
  // Copies the engine's descriptions into the Description column (listener of an index file).
  void UpdateDescriptions();
  // Information listener: a listing started.
  void ClientInfo(TComponent* sender, FtpInfo info, const std::string& text);
  // Deletes every row (the connection has gone).
  void ClearRows();
  // Sorts again by the column the user clicked last; nothing before the first click, nor while Populate
  // builds the rows (it sorts once at its end).
  void ReSort();

  // Rows in view order (after sorting), from 0; -1 is no row. Never keep a row number across an engine
  // call: a completed listing rebuilds the rows.
  int RowCount() const;
  int SelectedRow() const;
  std::string RowCaption(int row) const;
  // The row is a folder or "..".
  bool IsFolder(int row) const;

  // --- Site profile and upload ---
  const std::string& Profile() const { return profile_; }
  // Reads the site profile at Path into the engine, with the settings' time-out and proxy, and starts the
  // log-in. Raises "Already connected." when the engine is connected, and on a value that cannot be used; an
  // empty path does nothing.
  void SetProfile(const std::string& path);
  // Resolves the engine's AutoMode into ASCII or binary for one local file: ASCII when the extension of its
  // name is one of the settings' ASCII types; a name without an extension goes binary.
  void ChooseTransferType(const std::string& fileName);
  // Uploads the files (full local paths), in order, into the current remote folder, each waiting for its
  // end. Works on its own copy; starts no further file once StopUploads() was called. A file that a break of
  // the connection cut short goes again from its start once the engine's reconnect is back in the folder;
  // when it does not get back, no further file is tried. The files that did not arrive are in
  // UploadFailures afterwards (files never started after a stop are not listed; after a lost connection they
  // are).
  void UploadFiles(std::vector<std::string> files);
  // Stops the upload list before its next file, and every later list; the file under way is not touched.
  void StopUploads() { stopUploads_ = true; }
  bool UploadsStopped() const { return stopUploads_; }
  const std::vector<TUploadFailure>& UploadFailures() const { return uploadFailures_; }

  bool DisplayDirectories = true;
  bool OwnerData = false;
  bool OwnerDraw = false;
  TFileFilter FileFilter;
  int32_t FolderIconIndex = 0;
  TListItems ListItems;
  std::vector<std::string> DroppedFiles;

  std::function<void(TMFtpListView* sender)> OnRePopulated;
  std::function<void(TMFtpListView* sender)> OnFileDropped;
  TMFtpGetAgeTypeEvent OnAgeTypeNeeded;

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  // One file entry of a rebuild, read once for the filter and the row.
  class TFileEntry;

  // The width a cell needs to show Text whole.
  int CellWidth(const QString& text) const;
  // The model row shown at view row Row; -1 for a row that is not there.
  int ModelRow(int row) const;
  // The bound engine while it lives, else none.
  TMFtp* LiveClient() const;
  // Removes the three listeners from a still-living engine.
  void RemoveListeners();
  // The rows of the engine's current listing.
  void BuildRows(const TMFtp& client);
  bool PassesFilter(TFileEntry& entry, TAgeType& ageType) const;
  // The header's sort indicator moved (a click): sort by that column.
  void SortBy(int column, Qt::SortOrder order);
  // What became of one file of the list.
  enum class TUploadEnd {
    Done,            // it arrived, or it did not and is recorded: the next file follows
    ConnectionLost,  // a break that the reconnect did not mend: no further file is tried
    Gone,            // the view or the engine went during the wait
  };
  // Uploads one file into Folder and records it when it did not arrive; *Lost says why the connection is
  // gone for the files after it.
  TUploadEnd UploadFile(const std::string& path, TMFtpTransferType configured, const std::string& folder,
                        std::string& lost);

  TMFtp* client_ = nullptr;
  std::weak_ptr<const bool> clientAlive_;  // expires with the engine
  std::unique_ptr<TFileIcons> icons_;
  TFtpRowModel* model_ = nullptr;
  TFtpRowSortProxy* proxy_ = nullptr;
  bool iconsShown_ = false;
  int sortColumn_ = -1;  // none until the first header click
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool rebuilding_ = false;  // Populate is building the rows; it sorts at its end
  bool accept_ = false;
  bool webStyle_ = false;
  std::string profile_;
  int infoListenerSlot_ = -1;
  int listingListenerSlot_ = -1;
  int indexListenerSlot_ = -1;
  bool stopUploads_ = false;
  std::vector<TUploadFailure> uploadFailures_;
  bool storing_ = false;       // a StoreFile of UploadFiles is under way
  std::string storeRefusal_;   // why the engine refused that StoreFile (not connected, busy)
};

// Copies the program's proxy settings into Engine.
void ApplyProxySettings(TMFtp& engine);

} // namespace ferrowyn
