#pragma once
// An engine talking to the scripted server, and a log of what its owner sees.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn::testing {

using Lines = std::vector<std::string>;
using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::ScriptedFtpServer;

// What the owner of an engine sees, in order ("info 11 Logged in", "error 26 ", "ready", "kind 9", ...).
class OwnerLog {
public:
  explicit OwnerLog(TMFtp& ftp) {
    ftp.OnFtpInfo = [this](TComponent*, FtpInfo code, const std::string& text) {
      if (code != infoTextReceived) events.push_back("info " + std::to_string(code) + " " + text);
    };
    ftp.OnFtpError = [this](TComponent*, FtpError code, const std::string& text) {
      events.push_back("error " + std::to_string(code) + " " + text);
    };
    ftp.OnFtpReady = [this](TComponent*) { events.push_back("ready"); };
    ftp.OnLoggedIn = [this](TComponent*) { events.push_back("logged in"); };
    ftp.OnFtpQuit = [this](TComponent*) { events.push_back("quit"); };
    for (int kind : {notifyFtpQuit, notifyFtpReady, notifyLoggedIn})
      ftp.AddNotifyListener(kind, [this, kind](TComponent*) { events.push_back("kind " + std::to_string(kind)); });
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  size_t Count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
  // The errors reported, in order.
  Lines Errors() const {
    Lines errors;
    std::copy_if(events.begin(), events.end(), std::back_inserter(errors),
                 [](const std::string& event) { return event.starts_with("error "); });
    return errors;
  }
  // The commands the engine reported sending, without their line ends.
  Lines Commands() const {
    Lines commands;
    for (const auto& event : events)
      if (event.starts_with("info 4 ")) commands.push_back(event.substr(7, event.size() - 9));
    return commands;
  }
  // The events from the first that begins with Prefix on.
  Lines From(const std::string& prefix) const {
    const auto start = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.rfind(prefix, 0) == 0; });
    return Lines(start, events.end());
  }
  Lines events;
};

// Bytes a text conversion would damage: CR, LF, CR LF, NUL and high bytes.
inline std::string Binary(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>("\r\n\0\xFF" "a\r\n"[i % 7]);
  return bytes;
}

// Bytes as ASCII type sends them, written the plain way: each LF after a CR of its own.
inline std::string WithCrBeforeEachLf(const std::string& bytes) {
  std::string wire;
  for (const char c : bytes) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  return wire;
}

// The names of a listing table's rows, in order.
inline Lines Names(const TMFtpFileInfoList& table) {
  Lines names;
  for (int row = 0; row < table.Count(); ++row) names.push_back(table.GetItem(row).Name);
  return names;
}

// Points Engine at Peer (the scripted server or a real one), logs in and waits until it is logged in;
// whether it was.
template <typename Peer>
bool LogInTo(TMFtp& engine, const Peer& peer) {
  engine.SetServer("127.0.0.1");
  engine.Port = peer.Port();
  engine.Login();
  return PumpUntil([&] { return engine.LoggedIn; });
}

// An engine pointed at the scripted server, its every wait watched.
class ScriptedEngine : public testsupport::WatchedTest {
protected:
  // WatchdogMs bounds every wait of a test.
  explicit ScriptedEngine(unsigned watchdogMs = 90'000) : WatchedTest(watchdogMs) {
    server.ScriptUnixLogIn("/home/ftp");
    server.On("CWD", "250 Directory changed");
    server.On("NOOP", "200 NOOP ok");
    ftp.SetServer("127.0.0.1");
    ftp.Port = server.Port();
  }

  // Logs in and waits for the log-in to end: its completion, or an error that ends it. Only events that come
  // after the call count: a test that logs in again must not take an earlier log-in's end for this one's.
  void LogIn() {
    const size_t before = log.events.size();
    ftp.Login();
    PumpUntil([&] {
      const auto since = log.events.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.events.size()));
      return ftp.LoggedIn || std::any_of(since, log.events.end(), [](const std::string& e) {
               return e == "ready" || e.rfind("error", 0) == 0;
             });
    });
    PumpFor(20);
  }

  // Logs in as each operation's test needs it: the log-in worked, and what the owner saw of it is forgotten.
  void LogInAndForget() {
    LogIn();
    EXPECT_TRUE(ftp.LoggedIn);
    log.events.clear();
  }

  // Answers the resume question of uploads and downloads with Answer.
  void AnswerResume(const std::string& answer) {
    ftp.OnFtpNeedInfo = [answer](TComponent*, TMFtpInfoNeeded need, std::string& value) {
      if (need == needResumeAnswer) value = answer;
    };
  }
  // What the engine sent after its log-in (USER, PASS, SYST, TYPE I, REST 0, REST 0, PWD).
  Lines SentAfterLogIn() const {
    const Lines all = server.Commands();
    return Lines(all.begin() + std::min<long>(7, static_cast<long>(all.size())), all.end());
  }

  ScriptedFtpServer server;
  TMFtp ftp;
  OwnerLog log{ftp};
};

} // namespace ferrowyn::testing
