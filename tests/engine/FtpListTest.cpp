// The listing operation against the scripted server: command sequences, data connections, line
// handling, the end rule, aborts, the log and the cache.
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FtpCache.h"
#include "platform/LocalFile.h"
#include "platform/ScopeExit.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::Names;
using testing::PumpFor;
using testing::PumpUntil;
using testsupport::ScriptedTransfer;

const std::string Folder = "drwxr-xr-x 2 o g 4096 Mar  3 12:05 sub\r\n";
const std::string File = "-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n";
const std::string Link = "lrwxrwxrwx 1 o g 3 Mar  3 12:05 l -> x.txt\r\n";
const std::string Dos = "03-15-01  04:30PM                 5120 report.doc\r\n";

// The descriptors this process holds open on Path.
std::vector<std::string> DescriptorsOn(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path wanted = fs::weakly_canonical(path);
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == wanted && !unreadable) found.push_back(entry.path().filename());
  }
  return found;
}

class FtpListing : public testing::ScriptedEngine {
protected:
  FtpListing() {
    mkdir((home.Path() + "/Temp").c_str(), 0700);
    ftp.AddNotifyListener(notifyListingDone, [this](TComponent*) { log.events.push_back("kind 10"); });
    ftp.OnListingDone = [this](TComponent*) { log.events.push_back("listed"); };
    ftp.Passive = true;
    LogInAndForget();
    ftp.SetAsynchronous(false);
  }
  std::string CacheFile(bool folders) const { return CacheFileName("127.0.0.1", "anonymous", "/home/ftp", server.Port(), folders); }
  std::string LogPath() const { return home.Path() + "/Temp/Listing.txt"; }

  testsupport::TempFolder home;
  testsupport::ScopedEnvironment programFolder{"FERROWYN_HOME", home.Path().c_str()};
};

TEST_F(FtpListing, PassiveListingFillsTheTablesAndReportsInOrder) {
  server.Listing(Folder + File);
  ftp.List();
  EXPECT_EQ(SentAfterLogIn(), (Lines{"TYPE A", "PASV", "LIST"}));
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  EXPECT_EQ(Names(ftp.Folders), Lines{"sub"});
  EXPECT_EQ(ftp.Files.GetItem(0).Size, "12");
  EXPECT_EQ(log.From("info 13"),
            (Lines{"info 13 ", "info 7 " + Folder.substr(0, Folder.size() - 2), "info 14 Folder",
                   "info 7 " + File.substr(0, File.size() - 2), "info 14 File", "info 10 ", "info 9 ", "ready", "kind 9",
                   "listed", "kind 10"}));
  // The raw lines went to the log, the tables to the cache.
  EXPECT_EQ(testsupport::ReadFileBytes(home.Path() + "/Temp/Listing.txt"), Folder + File);
  TMFtpFileInfoList cached;
  ASSERT_TRUE(LoadCache(CacheFile(false), cached, 0));
  EXPECT_EQ(Names(cached), Lines{"a.txt"});

  // A second listing sends no TYPE again.
  server.Listing(File);
  ftp.List();
  EXPECT_EQ(SentAfterLogIn(), (Lines{"TYPE A", "PASV", "LIST", "PASV", "LIST"}));
}

TEST_F(FtpListing, ActiveListingAnnouncesItsListener) {
  server.Listing(File);
  ftp.Passive = false;
  ftp.List();
  const Lines sent = SentAfterLogIn();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].rfind("PORT 127,0,0,1,", 0), 0u) << sent[1];
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
}

TEST_F(FtpListing, AnIntruderOnTheActivePortIsTurnedAway) {
  server.Listing(File).IntruderFirst();
  ftp.Passive = false;
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  EXPECT_EQ(server.DataConnections(), 1);
  EXPECT_TRUE(ftp.OperationOk);
}

TEST_F(FtpListing, APassiveReplyCannotSendTheDataConnectionElsewhere) {
  server.PassiveAddress("127,0,0,2");  // the engine still connects to the server it talks to
  server.Listing(File);
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
}

TEST_F(FtpListing, MalformedPassiveRepliesEndTheListingAsFailed) {
  for (const char* reply : {"227 Entering Passive Mode (1,2,3)", "227 Entering Passive Mode (127,0,0,1,300,1)",
                            "227 Entering Passive Mode (127,0,0,1,0,0)", "227 Entering Passive Mode 127,0,0,1,4,1",
                            "227 (a,b,c,d,e,f)", "227 (127,0,0,1,4,1,9)", "200 PASV ok (127,0,0,1,4,1)"}) {
    server.On("PASV", reply).Times(1);
    log.events.clear();
    ftp.List();
    EXPECT_EQ(log.From("error"), (Lines{"error 12 The server's passive-mode reply cannot be used: " + std::string(reply), "ready",
                                        "kind 9", "listed", "kind 10"}))
        << reply;
    EXPECT_FALSE(ftp.Busy);
  }
}

TEST_F(FtpListing, TheFinalReplyAndTheDataCloseMayComeInEitherOrder) {
  server.Listing(File).FinalBeforeData();
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  server.Listing(File).FinalAfterClose(std::chrono::milliseconds(100));
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  PumpFor(50);
  EXPECT_EQ(log.Count("ready"), 2u);
}

// A listing whose data connection ends inside a line (cut on the way) makes rows of its whole lines only: the
// cut line's pieces made rows such as `file ""` or `file "16:18"`, and no row has an empty name.
TEST_F(FtpListing, ALineTheDataConnectionCutIsNoRow) {
  const std::string line = "-rw-r--r-- 1 owner group 1048579 Mar  3 16:18 the last file.txt\r\n";
  for (const size_t cut : {size_t{1}, size_t{10}, size_t{43}, size_t{55}, line.size() - 2, line.size() - 1}) {
    SCOPED_TRACE(cut);
    server.Listing(Folder + File + line.substr(0, cut)).Times(1);
    ftp.List();
    EXPECT_EQ(Names(ftp.Folders), Lines{"sub"});
    EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  }
  server.Listing(Folder + File + line).Times(1);
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), (Lines{"a.txt", "the last file.txt"}));
}

TEST_F(FtpListing, LinesAreTheSameHoweverTheDataIsCutOrEnded) {
  const std::string listing = Folder + File + Link + Dos;
  const auto rows = [&](ScriptedTransfer transfer) {
    (void)transfer;
    ftp.List();
    Lines out = Names(ftp.Folders);
    for (int i = 0; i < ftp.Files.Count(); ++i) out.push_back(ftp.Files.GetItem(i).Name + "|" + ftp.Files.GetItem(i).Link);
    return out;
  };
  const Lines whole = rows(server.Listing(listing));
  EXPECT_EQ(whole, (Lines{"sub", "a.txt|", "l|-> x.txt", "report.doc|"}));  // the DOS row takes no link from the row before
  EXPECT_EQ(rows(server.Listing(listing).ChunkBytes(1)), whole);
  std::string lfOnly = listing;
  for (size_t at; (at = lfOnly.find("\r\n")) != std::string::npos;) lfOnly.erase(at, 1);
  EXPECT_EQ(rows(server.Listing(lfOnly)), whole);
  // Text after the last line end is a line the data connection cut: no row comes of it.
  EXPECT_EQ(rows(server.Listing(listing.substr(0, listing.size() - 2))), Lines(whole.begin(), whole.end() - 1));
  std::string withNul = listing;
  withNul.insert(Folder.size() + 5, std::string(1, '\0'));
  EXPECT_EQ(rows(server.Listing(withNul)).size(), whole.size());  // a NUL does not cut the rest
}

TEST_F(FtpListing, AListingLargerThanOneReadArrivesWhole) {
  std::string listing;
  for (int i = 0; i < 5000; ++i) listing += "-rw-r--r-- 1 o g 12 Mar  3 12:05 file" + std::to_string(i) + ".txt\r\n";
  ASSERT_GT(listing.size(), 200'000u);
  server.Listing(listing);
  ftp.List();
  ASSERT_EQ(ftp.Files.Count(), 5000);
  EXPECT_EQ(ftp.Files.GetItem(4999).Name, "file4999.txt");
}

TEST_F(FtpListing, AListingThatReachesItsBoundFailsOnceKeepsItsRowsAndIsNotCached) {
  std::vector<std::string> shown;
  SetExceptionHandler([&](const std::string& message) { shown.push_back(message); });
  const TScopeExit restore([] { SetExceptionHandler(nullptr); });
  InitCacheDir();  // in this test's program folder
  ftp.MaxListingBytes = 20'000;
  // Under the bound nothing changes.
  server.Listing(Folder + File).Times(1);
  ftp.List();
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  ASSERT_EQ(remove(CacheFile(false).c_str()), 0);
  ASSERT_EQ(remove(CacheFile(true).c_str()), 0);

  // A server that sends more than the bound, in reads of every size.
  std::string listing;
  for (int i = 0; i < 2000; ++i) listing += "-rw-r--r-- 1 o g 12 Mar  3 12:05 file" + std::to_string(i) + ".txt\r\n";
  for (const size_t chunk : {size_t{0}, size_t{4096}, size_t{7}}) {
    log.events.clear();
    if (chunk == 0)
      server.Listing(listing).Times(1);
    else
      server.Listing(listing).Times(1).ChunkBytes(chunk, std::chrono::milliseconds(0));
    ftp.Cache = true;
    ftp.List();
    EXPECT_FALSE(ftp.Busy);
    // While the server still owes LIST's final reply the listing ends through ABOR, whose replies it takes.
    Lines end = log.From("error");
    if (end.size() > 1 && end[1] == "info 4 ABOR\r\n") {
      EXPECT_EQ(end[2], "info 4 NOOP\r\n") << chunk;
      end.erase(end.begin() + 1, end.begin() + 3);
    }
    EXPECT_EQ(end, (Lines{"error 3 List capacity exceeded", "ready", "kind 9", "listed", "kind 10"})) << chunk;
    // The rows read so far are kept, in order, and no more than the bound allows.
    const int kept = ftp.Files.Count();
    EXPECT_GT(kept, 100) << chunk;
    EXPECT_LT(kept, 2000) << chunk;
    for (int i = 0; i < kept; ++i) ASSERT_EQ(ftp.Files.GetItem(i).Name, "file" + std::to_string(i) + ".txt");
    EXPECT_EQ(log.Count("info 14 File"), static_cast<size_t>(kept));
    EXPECT_LT(ftp.Files.Bytes() + ftp.Folders.Bytes(), 20'000u + 200u);
    TMFtpFileInfoList cached;
    EXPECT_FALSE(LoadCache(CacheFile(false), cached, 0)) << chunk;
    EXPECT_FALSE(LoadCache(CacheFile(true), cached, 0)) << chunk;
    // The connection goes on: whatever the server still answers for that listing answers nothing else.
    server.Listing(File).Times(1);
    ftp.List();
    EXPECT_TRUE(ftp.OperationOk) << chunk;
    EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"}) << chunk;
    ASSERT_EQ(remove(CacheFile(false).c_str()), 0);
    ASSERT_EQ(remove(CacheFile(true).c_str()), 0);
  }
  EXPECT_TRUE(ftp.Connected);
  EXPECT_EQ(shown, std::vector<std::string>{});
}

TEST_F(FtpListing, ARefusedListEmptiesTheTablesAndIsNotCached) {
  server.Listing(File);
  ftp.List();
  ASSERT_EQ(ftp.Files.Count(), 1);
  remove(CacheFile(false).c_str());
  server.Listing("").RefuseWith("550 No files found");
  ftp.List();
  EXPECT_TRUE(log.Has("error 29 Access denied or file not found: 550 No files found"));
  EXPECT_EQ(ftp.Files.Count(), 0);
  TMFtpFileInfoList cached;
  EXPECT_FALSE(LoadCache(CacheFile(false), cached, 0));
}

TEST_F(FtpListing, ARefusedTypeKeepsThePreviousListingAndIsNotCached) {
  server.Listing(File);
  ftp.List();
  remove(CacheFile(false).c_str());
  ftp.Quote("NOOP");  // a raw command forgets the type, so the next listing sends TYPE again
  server.On("TYPE", "500 No").Times(1);
  ftp.List();
  EXPECT_TRUE(log.Has("error 12 The server refused the command: 500 No"));
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  TMFtpFileInfoList cached;
  EXPECT_FALSE(LoadCache(CacheFile(false), cached, 0));
}

TEST_F(FtpListing, AMaskGoesToListAndSuchListingsAreNotCached) {
  remove(CacheFile(false).c_str());
  server.Listing(File);
  ftp.FileMask = "*.txt";
  ftp.List();
  EXPECT_EQ(SentAfterLogIn().back(), "LIST *.txt");
  TMFtpFileInfoList cached;
  EXPECT_FALSE(LoadCache(CacheFile(false), cached, 0));
}

TEST_F(FtpListing, AMissingLogFolderLosesNoRow) {
  rmdir((home.Path() + "/Temp").c_str());
  server.Listing(Folder + File);
  ftp.List();
  EXPECT_EQ(ftp.Files.Count(), 1);
  EXPECT_EQ(ftp.Folders.Count(), 1);
}

TEST_F(FtpListing, AListingWhileBusyIsRefusedButStillDropsTheOldLogAndTheCacheFlag) {
  server.Listing(File);
  ftp.List();
  server.On("STAT", "211 ok").Delay(std::chrono::milliseconds(100));
  ftp.SetAsynchronous(true);
  ftp.Quote("STAT");
  ftp.Cache = true;
  ftp.List();
  EXPECT_TRUE(log.Has("info 5 Already busy"));
  EXPECT_FALSE(ftp.Cache);
  EXPECT_FALSE(TLocalFile::Exists(home.Path() + "/Temp/Listing.txt"));
  ASSERT_TRUE(PumpUntil([&] { return !ftp.Busy; }));
  EXPECT_TRUE(ftp.OperationOk);
}

TEST_F(FtpListing, AListingRefusedDuringAListingLeavesItsLogWhole) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += File;
  server.Listing(lines).ChunkBytes(File.size());
  ftp.SetAsynchronous(true);
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress) ftp.List();  // refused: the listing runs
  });
  ftp.List();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("listed"); }));
  EXPECT_TRUE(log.Has("info 5 Already busy"));
  EXPECT_EQ(testsupport::ReadFileBytes(home.Path() + "/Temp/Listing.txt"), lines);
  EXPECT_EQ(ftp.Files.Count(), 20);
}

TEST_F(FtpListing, ALineLongerThan64KiBIsDroppedAndTheListingGoesOn) {
  const std::string endless(4 << 20, 'x');  // megabytes without a line end
  server.Listing(File + endless + "\r\n" + Folder);
  size_t longest = 0;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
    if (code == infoProgress) longest = std::max(longest, text.size());
  });
  ftp.List();
  EXPECT_EQ(Names(ftp.Files), Lines{"a.txt"});
  EXPECT_EQ(Names(ftp.Folders), Lines{"sub"});
  EXPECT_LT(longest, size_t{64 * 1024});
  EXPECT_EQ(testsupport::ReadFileBytes(home.Path() + "/Temp/Listing.txt"), File + Folder);
}

// A server that sends its listing a byte at a time makes a read notice of every byte: the log is opened
// with the first lines and stays open, the same descriptor, until the listing ends.
TEST_F(FtpListing, TheLogIsOpenedOnceForTheWholeListingAndClosedAtItsEnd) {
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += File;
  server.Listing(lines).ChunkBytes(1, std::chrono::milliseconds(1));
  std::vector<std::vector<std::string>> openAtLine;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress) openAtLine.push_back(DescriptorsOn(LogPath()));
  });
  ftp.List();
  EXPECT_EQ(ftp.Files.Count(), 4);
  ASSERT_EQ(openAtLine.size(), 4u);
  // A read's lines are written after their notices, so the log opens after the notice of the first read's
  // last line (a loaded machine may bring the first two lines in one read); from then on it stays open.
  size_t first = 0;
  while (first < openAtLine.size() && openAtLine[first].empty()) ++first;
  ASSERT_LE(first, 2u) << "the log was not open before the notice of line 4";
  ASSERT_EQ(openAtLine[first].size(), 1u);
  for (size_t line = first + 1; line < openAtLine.size(); ++line)
    EXPECT_EQ(openAtLine[line], openAtLine[first]) << "line " << line + 1;
  EXPECT_TRUE(DescriptorsOn(LogPath()).empty());
  EXPECT_EQ(testsupport::ReadFileBytes(LogPath()), lines);
}

// Aborted, failed, cut short by a break of the control connection, or the engine freed by its owner in
// the middle: the log is closed all the same. Each road has an engine of its own.
TEST_F(FtpListing, TheLogIsClosedHoweverTheListingEnds) {
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += File;
  struct Road {
    const char* what;
    std::function<void(std::unique_ptr<TMFtp>& engine)> take;  // in a line notice once the log is open
  };
  const Road roads[] = {
      {"aborted", [](std::unique_ptr<TMFtp>& engine) { engine->Abort(); }},
      {"failed: the data connection went silent", [](std::unique_ptr<TMFtp>& engine) { engine->TimeOut = 1; }},
      {"cut short", [&](std::unique_ptr<TMFtp>&) { server.CloseConnection(); }},
      {"the engine freed", [](std::unique_ptr<TMFtp>& engine) { engine.reset(); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    auto engine = std::make_unique<TMFtp>();
    engine->Passive = true;
    ASSERT_TRUE(testing::LogInTo(*engine, server));
    server.Listing(lines).ChunkBytes(File.size()).Stall();
    // The road is taken at the first line notice that finds the log open: the first read's lines are written
    // after their notices (a loaded machine may bring several lines in that read). A log that never opens
    // leaves the stalled listing running, and the bounded wait below fails.
    bool taken = false;
    engine->AddInfoListener([&, &take = road.take](TComponent*, FtpInfo code, const std::string&) {
      if (code != infoProgress || taken || DescriptorsOn(LogPath()).size() != 1) return;
      taken = true;
      take(engine);
    });
    engine->List();
    ASSERT_TRUE(PumpUntil([&] { return taken && (!engine || !engine->Busy); }, 5000)) << "the log never opened";
    EXPECT_TRUE(DescriptorsOn(LogPath()).empty());
  }
}

// Someone who could write into "Temp" between the removal of the old log and the first lines of the new
// one must not have the listing written into a file of theirs, or through a link of theirs into one of
// the user's files. The listing itself goes on.
TEST_F(FtpListing, ALogPlantedDuringTheListingIsNotWrittenInto) {
  const std::string victim = home.PathOf("victim");
  struct Plant { const char* what; std::function<void()> make; const char* logAfter; };
  const Plant plants[] = {
      {"a link to a file of the user's", [&] { symlink(victim.c_str(), LogPath().c_str()); }, nullptr},
      {"a second name of a file of the user's", [&] { link(victim.c_str(), LogPath().c_str()); }, "mine"},
      {"a file of another user",
       [&] {
         testsupport::WriteFileBytes(LogPath(), "theirs");
         chown(LogPath().c_str(), 65534, 65534);
       },
       "theirs"},
  };
  std::function<void()> plant;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoListingStarted) plant();
  });
  for (const Plant& planted : plants) {
    SCOPED_TRACE(planted.what);
    if (std::string(planted.what) == "a file of another user" && geteuid() != 0) continue;  // only root can chown
    testsupport::WriteFileBytes(victim, "mine");
    plant = planted.make;
    server.Listing(Folder + File);
    ftp.List();
    EXPECT_EQ(ftp.Files.Count(), 1);
    EXPECT_EQ(ftp.Folders.Count(), 1);
    EXPECT_EQ(testsupport::ReadFileBytes(victim), "mine");
    if (planted.logAfter) {
      EXPECT_EQ(testsupport::ReadFileBytes(LogPath()), planted.logAfter);
    }
  }
}

TEST_F(FtpListing, EachOperationStartsFromFreshState) {
  server.Serve("RETR a.bin", "abc");
  ftp.RetrieveFile("a.bin", home.PathOf("a.bin"));
  ASSERT_EQ(ftp.BytesTransferred, 3);
  server.On("TYPE A", "500 Not now");  // the listing ends before any data connection
  ftp.List();
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(ftp.BytesTransferred, 0);  // nothing of the download's count
  EXPECT_FALSE(ftp.DataDone);
  EXPECT_FALSE(ftp.ReplyDone);
}

TEST_F(FtpListing, AbortSendsTheTelnetInterruptAndAbor) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += File;
  server.Listing(big).Stall();
  bool aborted = false;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress && !aborted) {
      aborted = true;
      ftp.Abort();
      ftp.Abort();
    }
  });
  ftp.List();
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(ftp.Busy);
  EXPECT_EQ(server.UrgentBytes(), "\xF2");
  const std::string control = server.ControlBytes();
  EXPECT_NE(control.find("\xFF\xF4\xFF" "ABOR\r\n"), std::string::npos);
  const Lines sent = SentAfterLogIn();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ABOR"), 1);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");  // the abort's replies did not reach it
}

// The marks of an earlier transfer must not make an abort before the data connection owe one reply too
// few: the abort's own reply would then answer the next command.
TEST_F(FtpListing, AnAbortBeforeTheDataConnectionLeavesNoReplyForTheNextCommand) {
  server.Serve("RETR a.bin", "abc");
  ftp.RetrieveFile("a.bin", home.PathOf("a.bin"));
  ASSERT_TRUE(ftp.OperationOk);
  server.On("TYPE A", "200 Type set to A").Delay(std::chrono::milliseconds(300));
  server.On("ABOR", "225 ABOR ok").Delay(std::chrono::milliseconds(300));
  server.On("PWD", "257 \"/home/ftp\" is the folder");
  ftp.SetAsynchronous(true);
  ftp.List();
  PumpFor(50);
  ftp.Abort();
  ASSERT_TRUE(PumpUntil([&] { return !ftp.Busy; }));
  ftp.SetAsynchronous(false);
  ftp.Quote("PWD");
  EXPECT_EQ(ftp.TransactionReply, "257 \"/home/ftp\" is the folder");
}

} // namespace
} // namespace ferrowyn
