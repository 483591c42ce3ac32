#include "app/FtpListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/FileIcons.h"
#include "app/FontScale.h"
#include "app/FtpListModel.h"
#include "app/QtText.h"
#include "app/ScreenCursor.h"
#include "listing/FtpPaths.h"
#include "listing/ListingDates.h"
#include "listing/Scrambler.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/LocalFile.h"
#include "platform/ProgramFolder.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "settings/AppOptions.h"
#include "settings/RemoteNames.h"

namespace ferrowyn {

namespace {

constexpr const char* ProfileSection = "HostInfo";

struct ColumnWidth {
  int column;
  int width;
};
constexpr ColumnWidth ColumnWidths[] = {
    {TFtpRowModel::colName, 128},      {TFtpRowModel::colSize, 84}, {TFtpRowModel::colModified, 108},
    {TFtpRowModel::colAttributes, 80}, {TFtpRowModel::colType, 108}, {TFtpRowModel::colDescription, 128},
};

// Sets the screen cursor back to the default however the rebuild ends.
struct TDefaultCursorOnExit {
  ~TDefaultCursorOnExit() { SetScreenCursor(TScreenCursor::crDefault); }
};

// A listing size (digits only) as a number; none for an empty text or one beyond 64 bits.
std::optional<int64_t> ReadSize(std::string_view size) {
  int64_t value = 0;
  if (!TryStrToInt64(size, value)) return std::nullopt;
  return value;
}

// A listing date as a value; none for text the date reader does not take (an OS/2 row's own text, say).
std::optional<TDateTime> ReadDate(std::string_view date) {
  if (TrimView(date).empty()) return std::nullopt;
  try {
    return StrToDateTimeWindowed(date);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// The dates of one rebuild, each text read once: a listing holds far fewer dates than rows. Its texts must
// stay unchanged while it lives (the engine's tables do during a rebuild).
class TDatesRead {
public:
  const std::optional<TDateTime>& Read(std::string_view date) {
    auto found = dates_.find(date);
    if (found == dates_.end()) found = dates_.emplace(date, ReadDate(date)).first;
    return found->second;
  }

private:
  std::unordered_map<std::string_view, std::optional<TDateTime>> dates_;
};

// The widest texts a column shows, for its width: dates in the user's format (months of one and two
// digits, hours before and after noon) and modes with every letter; none for the other columns.
std::vector<QString> WidestTexts(int column) {
  std::vector<QString> texts;
  if (column == TFtpRowModel::colModified) {
    for (const uint16_t month : {8, 10, 12})
      for (const uint16_t hour : {10, 20, 22})
        texts.push_back(FromLocal(DateTimeToStrWindowed(EncodeDate(2008, month, 28) + EncodeTime(hour, 58, 58, 0))));
  } else if (column == TFtpRowModel::colAttributes) {
    for (const char* attributes : {"drwxrwxrwx", "-rwsrwsrwt", "drwSrwSrwT"}) texts.push_back(PermissionText(attributes));
  }
  return texts;
}

// The extension of the file-name part of Path, from its last "." on; "" without one.
std::string ExtractExtension(std::string_view path) {
  const std::string name = ExtractLocalName(path);
  return name.substr(ChangeFileExt(name, "").size());
}

// Why a store failed, by the engine's error code, for an error that came without a text of its own.
std::string StoreFailureReason(FtpError code) {
  switch (code) {
    case errNetworkDown: return "Network is down";
    case errConnectionAborted: return "Connection aborted due to timeout or other failure";
    case errConnectionReset: return "Connection reset by peer";
    case errTimeout: return "Connection timed out";
    case errCommandFailed: return "The server refused a command";
    case errLocalOpen: return "The local file cannot be opened";
    case errLocalRead: return "The local file could not be read";
    case errNoRemoteFile: return "No remote file name";
    case errDataConnection: return "The data connection failed";
    case errResume: return "Failed to resume upload of file";
    case errAccessDenied: return "Access denied or file not found";
    case errNone: return "The upload was aborted";
    default: return "The upload failed (error " + std::to_string(code) + ")";
  }
}

// Why a store failed: the engine's text, which quotes the server's refusal ("Access denied or file not found:
// 553 Could not create file."), or its code's own when it gave none.
std::string StoreFailure(FtpError code, const std::string& engineText) {
  return engineText.empty() ? StoreFailureReason(code) : engineText;
}

constexpr const char* NotLoggedIn = "Not logged in";

// A site profile holds a few short values: a file larger than this is something else (the first selected file,
// when a desktop entry leaves the profile out), refused before it is read.
constexpr size_t MaxProfileBytes = 1 << 20;

// The site profile at Path, read through symbolic links (file managers and users link profiles as readily
// as they copy them). Raises, naming the path, when it cannot be read, when a user other than the one
// running the program (or root) could have written it (the profile decides where the password goes), and
// when it is larger than any profile could be.
TIniFile ReadSiteProfile(const std::string& path) {
  const std::string named = "The site profile \"" + path + "\"";
  TLocalFile file;
  errno = 0;
  if (!file.OpenForReadingThroughLinks(path)) {
    const int error = errno;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      throw Exception(named + " cannot be read: it is not a file.");
    throw Exception(named + " cannot be read: " + std::strerror(error != 0 ? error : ENOENT) + ".");
  }
  const auto unreadable = [&] {
    return Exception(named + " cannot be read: " + std::strerror(errno != 0 ? errno : EIO) + ".");
  };
  uid_t owner = 0;
  mode_t mode = 0;
  if (!file.OwnerAndMode(owner, mode)) throw unreadable();
  if (owner != geteuid() && owner != 0)
    throw Exception(named + " is not used: it belongs to another user, who could change where the password is "
                    "sent. Use a copy of your own, writable by you alone.");
  if ((mode & (S_IWGRP | S_IWOTH)) != 0)
    throw Exception(named + " is not used: users other than its owner may change it, and it decides where the "
                    "password is sent. Make it writable by its owner alone:\nchmod go-w \"" + path + "\"");
  const auto tooLarge = [&](const std::string& size) {
    return Exception(named + " is not used: at " + size + " bytes it is larger than any site profile (1 MiB at "
                     "most). The command line names the site profile first, then the files to send.");
  };
  if (const int64_t size = file.Size(); size > static_cast<int64_t>(MaxProfileBytes))
    throw tooLarge(std::to_string(size));
  // A kernel file (/proc) reports size 0 whatever it holds: the read stops past the bound.
  std::string text;
  if (!file.ReadToEnd(text, MaxProfileBytes)) throw unreadable();
  if (text.size() > MaxProfileBytes) throw tooLarge("more than " + std::to_string(MaxProfileBytes));
  return TIniFile::FromText(text);
}

// The "Port" value; 21 when empty or missing. Any other value that is no port (not a number, or outside 1 to
// 65535) raises, quoting it: a connection to another port than the one written would pass for the site's
// own failure.
uint16_t ReadPort(const TIniFile& profile, const std::string& path) {
  const std::string value = profile.ReadString(ProfileSection, "Port", "");
  if (value.empty()) return 21;
  int32_t port = 0;
  if (!TryIniInteger(value, port) || port < 1 || port > 65535)
    throw Exception("The \"Port\" value \"" + value + "\" of the site profile \"" + path +
                    "\" is not a port: a port is a number from 1 to 65535 (no value means 21).");
  return static_cast<uint16_t>(port);
}

// The longest wait the program takes from its settings: an hour passes for a hang.
constexpr int32_t MaxTimeOutValue = 3600;

// The settings' "TimeOutValue" (60 without settings), the bound of every wait for a peer. A value outside 1 to
// MaxTimeOutValue raises, quoting it: 0 or less would leave a look-up or a connect waiting for ever.
int32_t SettingsTimeOut() {
  const int32_t seconds = AppOptions ? AppOptions->TimeOutValue : DefaultTimeOutValue;
  if (seconds < 1 || seconds > MaxTimeOutValue)
    throw Exception("The \"TimeOutValue\" value \"" + std::to_string(seconds) +
                    "\" of the program's settings is not a time-out: a time-out is a number of seconds from 1 to " +
                    std::to_string(MaxTimeOutValue) + " (no value means " + std::to_string(DefaultTimeOutValue) +
                    ").");
  return seconds;
}

// Where Value first holds something other than a hexadecimal digit, from 1; 0 when it does not.
size_t FirstNonHexPosition(std::string_view value) {
  const auto found =
      std::find_if_not(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  return found == value.end() ? 0 : static_cast<size_t>(found - value.begin()) + 1;
}

// The "Password" value unscrambled. A value that is no scrambled password (a character that is no hexadecimal
// digit, a digit short, longer than the reader keeps) or that unscrambles to what no command line can carry
// raises: the server never gets another password than the one written. The value is not quoted: a password
// typed in as it is is the likely cause, and the box goes to standard error too.
std::string ReadPassword(const TIniFile& profile, const std::string& path) {
  const std::string value = profile.ReadString(ProfileSection, "Password", "");
  const auto broken = [&](const std::string& reason) {
    return EConvertError("The \"Password\" value of the site profile \"" + path + "\" is not a scrambled password: " +
                         reason + ". Produce the value with ferrowyn-scramble-password.");
  };
  const std::string length = std::to_string(value.size());
  if (const std::string fault = StoredPasswordLengthFault(profile.StoredLength(ProfileSection, "Password"));
      !fault.empty())
    throw broken(fault);
  if (const size_t at = FirstNonHexPosition(value); at != 0)
    throw broken("character " + std::to_string(at) + " of its " + length + " is not a hexadecimal digit");
  if (value.size() % 2 != 0)
    throw broken("its " + length + " hexadecimal digits are an odd number: one of a pair is missing");
  std::string password = DecodeStoredString(value, StoredPasswordKey());
  if (const std::string fault = PasswordCharacterFault(password); !fault.empty())
    throw broken("unscrambled, " + fault + " (was it scrambled under another key?)");
  return password;
}

// A value that goes into a log-in command, trimmed. One that holds a NUL (the reader ends lines at CR and LF)
// raises, naming its key: the engine would refuse it without saying which value it was.
std::string ReadCommandValue(const TIniFile& profile, const char* key, const std::string& path) {
  std::string value = profile.ReadString(ProfileSection, key, "");
  if (HasLineBreak(value))
    throw Exception("The \"" + std::string(key) + "\" value of the site profile \"" + path +
                    "\" holds a NUL character, which no log-in can send.");
  return value;
}

} // namespace

// One file entry of a rebuild: its cells, seen in the engine's table without a copy, and its size and
// date, each read from its text once (the filter and the row both want them).
class TMFtpListView::TFileEntry {
public:
  TFileEntry(const TMFtpFileInfoList& files, int index, TDatesRead& dates)
      : files_(files), index_(index), dates_(dates) {
    See(files.Cell(index, colName), files.Cell(index, colAttributes), files.Cell(index, colDate),
        files.Cell(index, colSize), files.Cell(index, colDescription));
  }
  TFileEntry(const TFileEntry&) = delete;
  TFileEntry& operator=(const TFileEntry&) = delete;

  const std::optional<int64_t>& Size() {
    if (!sizeRead_) {
      size_ = ReadSize(sizeText_);
      sizeRead_ = true;
    }
    return size_;
  }
  const std::optional<TDateTime>& Modified() {
    if (!dateRead_) {
      // A record's text goes when the entry does: only the table's texts are kept.
      modified_ = record_ ? ReadDate(Date) : dates_.Read(Date);
      dateRead_ = true;
    }
    return modified_;
  }
  // Hands the entry as a record to Handler, which may change it: the entry is the record from then on.
  template <typename Handler>
  void ShowToHandler(Handler&& handler) {
    record_ = files_.GetItem(index_);
    handler(*record_);
    See(record_->Name, record_->Attributes, record_->Date, record_->Size, record_->Description);
  }
  // The record Handler changed, if it did; none when no handler saw the entry or it changed nothing.
  const MFtpFileInfo* ChangedRecord() const {
    if (!record_) return nullptr;
    const MFtpFileInfo& record = *record_;
    const bool changed = record.Name != files_.Cell(index_, colName) ||
                         record.Attributes != files_.Cell(index_, colAttributes) ||
                         record.Date != files_.Cell(index_, colDate) || record.Size != files_.Cell(index_, colSize) ||
                         record.Description != files_.Cell(index_, colDescription);
    return changed ? &record : nullptr;
  }

  std::string_view Name, Attributes, Date, Description;

private:
  void See(std::string_view name, std::string_view attributes, std::string_view date, std::string_view size,
           std::string_view description) {
    Name = name;
    Attributes = attributes;
    Date = date;
    sizeText_ = size;
    Description = description;
    sizeRead_ = dateRead_ = false;
  }

  const TMFtpFileInfoList& files_;
  int index_;
  TDatesRead& dates_;
  std::string_view sizeText_;
  bool sizeRead_ = false, dateRead_ = false;
  std::optional<int64_t> size_;
  std::optional<TDateTime> modified_;
  std::optional<MFtpFileInfo> record_;
};

TMFtpListView::TMFtpListView(QWidget* parent)
    : QTreeView(parent), icons_(std::make_unique<TFileIcons>()), model_(new TFtpRowModel(icons_.get(), this)),
      proxy_(new TFtpRowSortProxy(model_, this)) {
  FolderIconIndex = TFileIcons::FolderIndex;
  ListItems.rows_ = model_;
  setModel(proxy_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setEditTriggers(NoEditTriggers);
  // Not setSortingEnabled: that sorts at once by the header's indicator. The rows keep their order until
  // the first click.
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  connect(header(), &QHeaderView::sortIndicatorChanged, this, &TMFtpListView::SortBy);
}

TMFtpListView::~TMFtpListView() { RemoveListeners(); }

void TMFtpListView::Loaded() {
  const TFontScale scale(font());
  for (const auto& [column, width] : ColumnWidths) {
    int shown = std::max(scale.X(width), header()->sectionSizeHint(column));
    for (const auto& text : WidestTexts(column)) shown = std::max(shown, CellWidth(text));
    setColumnWidth(column, shown);
  }
  SetAccept(accept_);
  SetWebStyle(webStyle_);
}

int TMFtpListView::CellWidth(const QString& text) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.features |= QStyleOptionViewItem::HasDisplay;
  option.text = text;
  return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
}

void TMFtpListView::CreateSystemImageLists() {
  if (iconsShown_) return;
  iconsShown_ = true;
  model_->ShowIcons();
}

void TMFtpListView::SetFileIcons(std::unique_ptr<TFileIcons> icons) {
  model_->SetIcons(icons.get());
  icons_ = std::move(icons);
}

TMFtp* TMFtpListView::LiveClient() const { return clientAlive_.expired() ? nullptr : client_; }

void TMFtpListView::RemoveListeners() {
  if (TMFtp* client = LiveClient()) {
    if (infoListenerSlot_ != -1) client->RemoveInfoListener(infoListenerSlot_);
    if (listingListenerSlot_ != -1) client->RemoveNotifyListener(notifyListingDone, listingListenerSlot_);
    if (indexListenerSlot_ != -1) client->RemoveNotifyListener(notifyIndexFileReceived, indexListenerSlot_);
  }
  infoListenerSlot_ = listingListenerSlot_ = indexListenerSlot_ = -1;
}

void TMFtpListView::SetClient(TMFtp* client) {
  if (client == client_ && (client == nullptr || LiveClient())) return;
  RemoveListeners();
  client_ = client;
  clientAlive_ = client ? client->Liveness() : std::weak_ptr<const bool>();
  if (!client) {
    ClearRows();
    return;
  }
  infoListenerSlot_ = client->AddInfoListener(
      [this](TComponent* sender, FtpInfo info, const std::string& text) { ClientInfo(sender, info, text); });
  listingListenerSlot_ = client->AddNotifyListener(notifyListingDone, [this](TComponent*) { Populate(); });
  indexListenerSlot_ = client->AddNotifyListener(notifyIndexFileReceived, [this](TComponent*) { UpdateDescriptions(); });
  if (client->Folders.Count() + client->Files.Count() >= 1) Populate();
}

void TMFtpListView::SetAccept(bool value) {
  accept_ = value;
  setAcceptDrops(value);
  viewport()->setAcceptDrops(value);
}

void TMFtpListView::SetWebStyle(bool value) {
  webStyle_ = value;
  setMouseTracking(value);
  if (value)
    viewport()->setCursor(Qt::PointingHandCursor);
  else
    viewport()->unsetCursor();
}

void TMFtpListView::SetColor(const QColor& color) {
  QPalette colors = palette();
  colors.setColor(QPalette::Base, color);
  setPalette(colors);
}

void TMFtpListView::ClientInfo(TComponent*, FtpInfo info, const std::string& text) {
  if (storing_ && (info == infoNotConnected || info == infoBusy)) storeRefusal_ = text;
  // An owner-data list empties when its count is reset; ordinary rows stay until the rebuild.
  if (info == infoListingStarted && OwnerData) ClearRows();
}

// --- Rows ---

void TMFtpListView::Populate() {
  const TMFtp* client = LiveClient();
  if (!client) return;
  if (OwnerDraw || OwnerData) {
    ListItems.cleared_ = true;  // the rows stay as they are
    viewport()->update();
    return;
  }
  {
    SetScreenCursor(TScreenCursor::crAppStart);
    const TDefaultCursorOnExit restoreCursor;
    {
      // Populate sorts once at its end: a re-sort asked for while the rows are rebuilt would be wasted.
      const bool wasRebuilding = std::exchange(rebuilding_, true);
      const TScopeExit rebuilt([&] { rebuilding_ = wasRebuilding; });
      BuildRows(*client);
    }
    if (OnRePopulated) OnRePopulated(this);
  }
  ReSort();
}

void TMFtpListView::BuildRows(const TMFtp& client) {
  std::vector<TFtpRow> rows;
  rows.reserve(static_cast<size_t>(1 + client.Folders.Count() + client.Files.Count()));
  TFtpRowTexts texts{.Folders = &client.Folders, .Files = &client.Files, .Alive = client.Liveness(), .OwnRecords = {}};
  if (client.CurrentDirectory != "/")
    rows.push_back({.Size = TFtpRow::NoSize, .Modified = TFtpRow::NoDate, .Index = -1, .ImageIndex = FolderIconIndex,
                    .Kind = TRowKind::Parent, .OwnRecord = false});
  const TMFtpFileInfoList& folders = client.Folders;
  TDatesRead dates;
  if (DisplayDirectories)
    for (int i = 0; i < folders.Count(); ++i)
      rows.push_back({.Size = TFtpRow::NoSize,
                      .Modified = dates.Read(folders.Cell(i, colDate)).value_or(TFtpRow::NoDate),
                      .Index = i,
                      .ImageIndex = FolderIconIndex,
                      .Kind = TRowKind::Folder,
                      .OwnRecord = false});
  TAgeType ageType = TAgeType::Age0;
  for (int i = 0; i < client.Files.Count(); ++i) {
    TFileEntry entry(client.Files, i, dates);
    if (!PassesFilter(entry, ageType)) continue;
    const MFtpFileInfo* changed = entry.ChangedRecord();
    rows.push_back({.Size = entry.Size().value_or(TFtpRow::NoSize),
                    .Modified = entry.Modified().value_or(TFtpRow::NoDate),
                    .Index = i,
                    .ImageIndex = icons_->IconIndexOf(entry.Name),
                    .Kind = TRowKind::File,
                    .OwnRecord = changed != nullptr});
    if (changed) texts.OwnRecords.emplace(i, *changed);
  }
  model_->Replace(std::move(rows), std::move(texts));
  ListItems.cleared_ = false;
}

bool TMFtpListView::PassesFilter(TFileEntry& entry, TAgeType& ageType) const {
  const TFileFilter& filter = FileFilter;
  if (!filter.Active) return true;
  const std::string name = LowerCase(entry.Name);
  if (filter.ByExtension && !HasField(filter.Extensions, ExtractExtension(name), ';')) return false;
  if (filter.ByName && !filter.NameContains.empty() && Pos(filter.NameContains, name) == 0) return false;
  if (filter.ByDate) {
    // A date or size that does not read fails its test; it never ends the rebuild.
    const std::optional<TDateTime>& date = entry.Modified();
    if (!date || std::trunc(*date) < filter.DateFrom || std::trunc(*date) > filter.DateTo) return false;
  }
  if (filter.BySize) {
    const std::optional<int64_t>& size = entry.Size();
    if (!size || static_cast<double>(*size) < filter.SizeFrom || static_cast<double>(*size) > filter.SizeTo) return false;
  }
  if (filter.ByAge && OnAgeTypeNeeded) {
    entry.ShowToHandler([&](MFtpFileInfo& info) { OnAgeTypeNeeded(const_cast<TMFtpListView*>(this), info, ageType); });
    // Age classes 1 to 4 want the age types 2, 3, 0 and 1.
    constexpr int RequiredAge[] = {2, 3, 0, 1};
    if (filter.AgeClass >= 1 && filter.AgeClass <= 4 && static_cast<int>(ageType) != RequiredAge[filter.AgeClass - 1])
      return false;
  }
  return true;
}

void TMFtpListView::UpdateDescriptions() {
  const TMFtp* client = LiveClient();
  if (!client) return;
  if (OwnerData || OwnerDraw) {
    viewport()->update();
    return;
  }
  model_->DescriptionsChanged();
}

// --- Sorting ---

void TMFtpListView::SortBy(int column, Qt::SortOrder order) {
  if (column < 0) return;
  sortColumn_ = column;
  sortOrder_ = order;
  ReSort();
}

void TMFtpListView::ClearRows() { model_->Replace({}, {}); }

void TMFtpListView::ReSort() {
  if (sortColumn_ < 0 || rebuilding_) return;
  proxy_->sort(sortColumn_, sortOrder_);
}

int TMFtpListView::RowCount() const { return proxy_->rowCount(); }

int TMFtpListView::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.first().row();
}

int TMFtpListView::ModelRow(int row) const {
  if (row < 0 || row >= RowCount()) return -1;
  return proxy_->mapToSource(proxy_->index(row, 0)).row();
}

std::string TMFtpListView::RowCaption(int row) const {
  const int shown = ModelRow(row);
  return shown >= 0 ? model_->Caption(shown) : std::string();
}

bool TMFtpListView::IsFolder(int row) const {
  const int shown = ModelRow(row);
  return shown >= 0 && model_->Row(shown).Kind != TRowKind::File;
}

size_t TListItems::size() const { return cleared_ ? 0 : static_cast<size_t>(rows_->rowCount()); }

std::pair<std::string, int32_t> TListItems::operator[](size_t row) const {
  return {rows_->Caption(static_cast<int>(row)), rows_->Data(static_cast<int>(row))};
}

// --- Dropped files ---

// Entering the view is answered as a move over it is.
void TMFtpListView::dragEnterEvent(QDragEnterEvent* event) { TMFtpListView::dragMoveEvent(event); }

void TMFtpListView::dragMoveEvent(QDragMoveEvent* event) {
  if (accept_ && event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void TMFtpListView::dropEvent(QDropEvent* event) {
  if (!accept_ || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  DroppedFiles.clear();
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) DroppedFiles.push_back(url.toLocalFile().toLocal8Bit().toStdString());
  event->acceptProposedAction();
  if (OnFileDropped) OnFileDropped(this);
}

// --- Site profile and upload ---

void TMFtpListView::SetProfile(const std::string& path) {
  if (path.empty()) return;
  TMFtp* client = LiveClient();
  if (!client) throw Exception("No FTP engine is bound.");
  if (client->Connected) throw Exception("Already connected.");
  profile_ = path;
  const TIniFile profile = ReadSiteProfile(path);
  client->SetServer(ReadCommandValue(profile, "Host", path));
  setAccessibleName(FromLocal(ExtractLocalName(path)));
  const std::string initialDirectory = Trim(ReadCommandValue(profile, "DefaultDirectory", path));
  // "DefaultFolder" means nothing to this program.
  // A value that cannot be used ends the loading at its key, before the user name and the log-in.
  client->Port = ReadPort(profile, path);
  client->Password = ReadPassword(profile, path);
  client->Username = ReadCommandValue(profile, "Username", path);
  client->NoopStyle = profile.ReadBool(ProfileSection, "EIP", false);
  client->ServerType = static_cast<TMFtpServerType>(profile.ReadInteger(ProfileSection, "ServerType", 0) & 0xFF);
  client->TimeOut = SettingsTimeOut();
  ApplyProxySettings(*client);
  if (profile.ReadBool(ProfileSection, "ActiveOverrides", false) &&
      !profile.ReadBool(ProfileSection, "OverrideProxy", false)) {
    client->ProxyType = proxyNone;
    client->ProxyServer = ProxyHost;
  }
  client->Passive = true;
  client->InitialDirectory = initialDirectory;
  client->TransferMode = AutoMode;
  client->Login();
}

void TMFtpListView::ChooseTransferType(const std::string& fileName) {
  TMFtp* client = LiveClient();
  if (!client || client->TransferMode != AutoMode) return;
  // An empty extension would match every ASCII line and send an extension-less binary as text.
  const std::string extension = ExtractExtension(fileName);
  const bool ascii = !extension.empty() && FindFieldLine(AsciiFileTypes, extension, '|') >= 0;
  client->TransferMode = ascii ? AsciiTransfer : BinaryTransfer;
}

void TMFtpListView::UploadFiles(std::vector<std::string> files) {
  uploadFailures_.clear();
  TMFtp* client = LiveClient();
  if (!client || !client->LoggedIn) {
    for (const std::string& path : files) uploadFailures_.push_back({path, NotLoggedIn});
    return;
  }
  // Each store must wait for its end; ignored while the engine is busy, which the first store then reports.
  client->SetAsynchronous(false);
  const TMFtpTransferType configured = client->TransferMode;
  const std::string folder = client->CurrentDirectory;
  std::string lost;  // why the connection is gone; the files after it are not tried
  for (const std::string& path : files) {
    if (stopUploads_) break;
    if (!lost.empty()) {
      uploadFailures_.push_back({path, "Not started: " + lost});
      continue;
    }
    if (UploadFile(path, configured, folder, lost) == TUploadEnd::Gone) return;
  }
  client->TransferMode = configured;
  viewport()->update();
}

TMFtpListView::TUploadEnd TMFtpListView::UploadFile(const std::string& path, TMFtpTransferType configured,
                                                    const std::string& folder, std::string& lost) {
  TMFtp* client = LiveClient();
  const std::string name = ExtractLocalName(path);
  // "STOR " + name: a line break in the name would make a second command of the rest.
  if (HasLineBreak(name)) {
    uploadFailures_.push_back({path, "The name holds a line break or NUL character"});
    return TUploadEnd::Done;
  }
  const QPointer<TMFtpListView> self(this);
  const std::weak_ptr<const bool> alive = client->Liveness();
  for (;;) {
    if (!client->LoggedIn) {
      uploadFailures_.push_back({path, NotLoggedIn});
      return TUploadEnd::Done;
    }
    client->TransferMode = configured;
    ChooseTransferType(path);
    storing_ = true;
    storeRefusal_.clear();
    client->StoreFile(path, AdjustRemoteNameCase(name, false));
    if (!self || alive.expired()) return TUploadEnd::Gone;
    storing_ = false;
    client->TransferMode = configured;
    if (storeRefusal_.empty() && client->OperationOk && client->ErrorCode == errNone) return TUploadEnd::Done;
    const std::string reason =
        storeRefusal_.empty() ? StoreFailure(client->ErrorCode, client->LastErrorText) : storeRefusal_;
    // The connection broke: once the reconnect is back in the folder, the file goes again from its start (an
    // upload overwrites what the cut one left).
    const bool broken = client->Reconnecting() && !stopUploads_;
    if (broken) {
      if (!client->WaitWhileReconnecting() || !self || alive.expired()) return TUploadEnd::Gone;
      if (!stopUploads_ && client->Connected && client->LoggedIn &&
          SetTrailingSlash(client->CurrentDirectory, false) == SetTrailingSlash(folder, false))
        continue;
    }
    uploadFailures_.push_back({path, reason});
    if (!broken || stopUploads_) return TUploadEnd::Done;
    if (client->Connected)
      lost = "After reconnecting, the folder \"" + folder + "\" could not be opened again";
    else
      lost = client->LastErrorText.empty() ? "The connection to the server was lost" : client->LastErrorText;
    return TUploadEnd::ConnectionLost;
  }
}

void ApplyProxySettings(TMFtp& engine) {
  engine.ProxyType = proxyNone;
  if (!ProxyEnabled) return;
  engine.ProxyServer = ProxyHost;
  engine.ProxyPort = ProxyPortNumber;
  // The settings' firewall numbering, by position: 0 to 4; any other means none.
  constexpr TMFtpProxyType ProxyTypes[] = {proxyOpen, proxySite, proxyHost, proxyUserSite, proxyHostUser};
  engine.ProxyType = ProxyKind < std::size(ProxyTypes) ? ProxyTypes[ProxyKind] : proxyNone;
  if (ProxyAuthEnabled) {
    engine.ProxyUsername = ProxyUser;
    engine.ProxyPassword = ProxyPass;
  } else {
    engine.ProxyUsername.clear();
    engine.ProxyPassword.clear();
  }
}

} // namespace ferrowyn
