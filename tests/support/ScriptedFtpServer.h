#pragma once
// A fake FTP server on 127.0.0.1 for engine tests: it answers each command line as the test scripted and
// records every line it received, so that a test reads like the conversation it expects.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Sockets.h"

namespace ferrowyn::testsupport {

class ScriptedFtpServer;
struct TransferRecorder;
struct TransferScript;

// Where the next data connection comes from: the listener of the last PASV, or the address of the last PORT.
struct DataPort {
  UniqueFd listener;
  std::string activeHost;
  uint16_t activePort = 0;
};

// One control connection as a computed reply sees it, on the server's thread.
class ScriptedFtpSession {
public:
  // Which control connection this is: 1 for the first the server accepted.
  int Number() const { return number_; }
  // Whether the connection is still open.
  bool Open() const { return fd_.Valid(); }
  // Sends bytes exactly as given (line ends included) ahead of the reply, a 150 before the final 226 say.
  void Send(std::string_view bytes);
  // Sends a reply given as the scripts give them: lines joined by "\r\n" or "\n", each sent ending in CR LF.
  void Reply(std::string_view text);
  // Listens on 127.0.0.1 for the next data connection as PASV does, in place of an earlier PASV or PORT; the
  // port, for a 227 reply of any form.
  uint16_t ListenForData();
  // Sends the next data connection to host:port as PORT does, in place of an earlier PASV or PORT.
  void ConnectDataTo(std::string host, uint16_t port);

private:
  friend class ScriptedFtpServer;
  ScriptedFtpSession(UniqueFd fd, int number) : fd_(std::move(fd)), number_(number) {}
  // Closes the connection; the client reads the end of the stream.
  void HangUp() { fd_.Reset(); }
  // What the last PASV or PORT set up, for the transfer that uses it.
  DataPort TakeDataPort();

  UniqueFd fd_;
  int number_;
  DataPort dataPort_;
};

// How one scripted reply is given; each setter returns the rule so that they chain after On() or Greeting().
class ScriptedRule {
public:
  // How long Split() waits between its two writes unless told.
  static constexpr std::chrono::milliseconds SplitPause{50};

  // Answers only the first count lines (connections, for a greeting) it matches, ahead of rules without a
  // count; then the other rules apply.
  ScriptedRule& Times(int count);
  // Waits this long before answering (or before hanging up, with Drop()).
  ScriptedRule& Delay(std::chrono::milliseconds delay);
  // Sends the reply in two writes, the first of firstBytes bytes, apart by pause so that they reach the
  // client in two reads.
  ScriptedRule& Split(size_t firstBytes, std::chrono::milliseconds pause = SplitPause);
  // Sends the reply exactly as given, with no line end added or changed: a bare LF, a line that never ends.
  ScriptedRule& Raw();
  // Closes the control connection after the reply.
  ScriptedRule& ThenClose();
  // Closes the control connection instead of answering.
  ScriptedRule& Drop();

private:
  friend class ScriptedFtpServer;
  friend class ScriptedTransfer;
  ScriptedRule(ScriptedFtpServer& server, size_t index) : server_(server), index_(index) {}
  // Applies change to the rule under the server's mutex.
  template <typename Change>
  ScriptedRule& Set(Change change);

  ScriptedFtpServer& server_;
  size_t index_;
};

// How one scripted data transfer goes; each setter returns the transfer so that they chain after Listing(),
// Serve() or Collect(). Unless told, the server opens the data connection (accepting it on the PASV listener,
// or connecting from 127.0.0.1 to the PORT address), replies DefaultPreliminary, moves the data, closes the
// data connection and replies DefaultFinal.
class ScriptedTransfer {
public:
  // The reply once the data connection is open.
  static constexpr const char* DefaultPreliminary = "150 Opening data connection";
  // The reply once the data connection closed after all the data.
  static constexpr const char* DefaultFinal = "226 Transfer complete";
  // The reply to the transfer command when ABOR cuts the transfer short, or the client drops the data connection.
  static constexpr const char* DefaultInterrupted = "426 Transfer aborted";
  // The reply to ABOR itself during a transfer.
  static constexpr const char* DefaultAborted = "226 Abort successful";
  // What the intruder of IntruderFirst() sends: a client that took it for the server reads it as data.
  static constexpr const char* IntruderData = "-rw-r--r-- 1 intruder intruder 666 Jan  1 00:00 intruder\r\n";
  // How long ChunkBytes() pauses between writes unless told.
  static constexpr std::chrono::milliseconds ChunkPause{5};

  // Answers only the first count lines it matches, as ScriptedRule::Times() does.
  ScriptedTransfer& Times(int count);
  // The reply once the data connection is open ("125 Data connection already open").
  ScriptedTransfer& Preliminary(std::string reply);
  // The reply once the data moved and the data connection closed.
  ScriptedTransfer& Final(std::string reply);
  // Gives the final reply right after the preliminary one, before any data moves and the data connection closes.
  ScriptedTransfer& FinalBeforeData();
  // Gives the final reply this long after the data connection closed.
  ScriptedTransfer& FinalAfterClose(std::chrono::milliseconds delay);
  // Gives the preliminary reply this long after the data connection opened, moving no data meanwhile; what
  // the client sent by then (data, or the end of the data) is recorded in ArrivedBeforePreliminary().
  ScriptedTransfer& PreliminaryAfter(std::chrono::milliseconds delay);
  // Writes the data in writes of bytes bytes, apart by pause, so that the client reads it in pieces.
  ScriptedTransfer& ChunkBytes(size_t bytes, std::chrono::milliseconds pause = ChunkPause);
  // Gives this reply alone and opens no data connection; the listener of a PASV is closed, which resets a
  // connection waiting on it.
  ScriptedTransfer& RefuseWith(std::string reply);
  // Sends all the data (Collect(): reads none) and holds the data connection open, with no final reply, until
  // ABOR.
  ScriptedTransfer& Stall();
  // The replies when ABOR arrives during the transfer: to the transfer command once its preliminary reply went
  // (unless its final one went too), then to ABOR itself. An empty one is not sent.
  ScriptedTransfer& AbortReplies(std::string interrupted, std::string aborted);
  // After PORT, connects to the client from another address first and sends IntruderData, and only then opens
  // the server's own data connection, so that the client has two connections waiting, the intruder's first.
  ScriptedTransfer& IntruderFirst(std::string fromAddress = "127.0.0.2");

private:
  friend class ScriptedFtpServer;
  ScriptedTransfer(ScriptedFtpServer& server, size_t index) : server_(server), index_(index) {}
  // The script this transfer sets; under the server's mutex.
  TransferScript& Script();
  // Applies change to the script under the server's mutex.
  template <typename Change>
  ScriptedTransfer& Set(Change change);

  ScriptedFtpServer& server_;
  size_t index_;
};

// Listens on 127.0.0.1 at a port the kernel picks and serves its connections from a thread of its own
// (one poll loop over blocking control sockets and non-blocking data sockets, never the message loop, which the
// engine under test runs on the test's thread).
// A new connection hears the greeting; each complete line it sends (cut at CR LF or a bare LF) is recorded and
// answered by the first rule of this table that has one for it:
//   1. rules of a whole line ("CWD /pub": the verb compared without case, the rest exactly) with a Times() count;
//   2. rules of a whole line without a count;
//   3. rules of a verb ("CWD", compared without case) with a count;
//   4. rules of a verb without a count;
//   5. the default reply.
// Rules with a count form a sequence, taken in the order added until each is used up; of rules without a count
// the one added last answers, so a test overrides what its fixture scripted. Counts hold across connections.
// Greetings follow rows 1-2 the same way, then DefaultGreeting.
// A reply is given as lines without their final line end, joined by "\r\n" or "\n"; it goes out with every
// line ending in CR LF. An empty reply sends nothing: the server stays silent. Each connection is answered in
// the order its lines came, a delayed reply holding up the lines behind it but not other connections.
// The server starts with standing rules of its own, which any rule for their verb overrides:
//   PASV  listens for a data connection (ScriptedFtpSession::ListenForData) and replies
//         "227 Entering Passive Mode (127,0,0,1,p1,p2)", the address as PassiveAddress() sets it;
//   PORT  "PORT h1,h2,h3,h4,p1,p2" (RFC 959 section 4.1.2) sets the address of the next data connection and
//         replies "200 PORT command successful", or "501 Syntax error in PORT" when the numbers are not six bytes;
//   ABOR  replies "225 No transfer to abort" when no transfer runs.
// A transfer rule (Listing(), Serve(), Collect()) answers its line over a data connection, which the last PASV
// or PORT of that control connection set up for it alone. While it runs, the lines behind it wait, except ABOR,
// which the transfer answers (ScriptedTransfer::AbortReplies). Urgent data (TCP out-of-band, the Telnet Synch
// of an abort) is read apart from the stream of lines and recorded in UrgentBytes().
class ScriptedFtpServer {
public:
  // A reply computed from the command line.
  using LineReply = std::function<std::string(const std::string& line)>;
  // A reply computed from the command line and the connection it arrived on.
  using SessionReply = std::function<std::string(ScriptedFtpSession& session, const std::string& line)>;

  // What a new connection hears when no greeting rule applies.
  static constexpr const char* DefaultGreeting = "220 Scripted FTP server ready";
  // The answer to a line that no rule matches, until Default() changes it.
  static constexpr const char* DefaultReply = "502 Not implemented";
  // How long Send() and CloseConnection() wait for the server's thread to carry them out before they throw.
  static constexpr std::chrono::milliseconds RequestTimeout{5000};

  // Listening at once; throws when it cannot.
  ScriptedFtpServer();
  // Hangs up every connection and stops its thread within a poll interval.
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  // The port it listens on.
  uint16_t Port() const { return port_; }

  // What a new connection hears first; with Times(1) followed by another Greeting() the first connection is
  // refused and the next one accepted.
  ScriptedRule Greeting(std::string reply);
  // The reply to lines that match pattern: a verb ("USER") or a whole line ("CWD /pub").
  ScriptedRule On(std::string pattern, std::string reply);
  // A reply computed from the line on the server's thread when its turn comes (after any Delay()).
  ScriptedRule On(std::string pattern, LineReply reply);
  // A reply computed on the server's thread, with the connection for what goes beyond one reply.
  ScriptedRule On(std::string pattern, SessionReply reply);
  // The reply to lines that no rule matches.
  void Default(std::string reply);
  // The address the built-in 227 reply names, as "h1,h2,h3,h4"; the data listener stays on 127.0.0.1.
  void PassiveAddress(std::string commaSeparated);
  // Answers PASV naming Port on 127.0.0.1: the data connection goes to a peer of the test's own instead.
  ScriptedRule PassiveTo(uint16_t port);
  // Sends data over a data connection in answer to LIST.
  ScriptedTransfer Listing(std::string data);
  // Sends data over a data connection in answer to lines that match pattern (RETR, "RETR a.txt", NLST).
  ScriptedTransfer Serve(std::string pattern, std::string data);
  // Takes what the client sends over a data connection until it closes, in answer to lines that match pattern
  // (STOR, APPE); DataBytesReceived() has it.
  ScriptedTransfer Collect(std::string pattern);
  // Scripts the replies of a plain log-in to a Unix server whose home folder is home: USER, PASS, SYST, REST,
  // PWD and TYPE.
  void ScriptUnixLogIn(std::string_view home);

  // Every line received so far over all connections, in order, without its line end and without the Telnet
  // commands (IAC IP, IAC DM) an abort puts at its start. A line is recorded as it arrives, before it is answered.
  std::vector<std::string> Commands() const;
  // Every byte of the normal stream received so far over all control connections, in order, Telnet commands
  // and line ends included.
  std::string ControlBytes() const;
  // The urgent bytes (TCP out-of-band) received so far over all control connections, in order.
  std::string UrgentBytes() const;
  // What the client sent so far over the data connections of Collect() transfers, in order.
  std::string DataBytesReceived() const;
  // From now on the data of Collect() transfers is only counted, with the place and value of every byte that
  // is not zero, so that a transfer of many gigabytes (a sparse file with a few marks) can be checked whole.
  void CountDataOnly();
  // How many bytes Collect() transfers received so far, counted in either mode.
  uint64_t DataByteCount() const;
  // In counting mode: the bytes that were not zero, by their place in the received stream (at most 4,096).
  std::vector<std::pair<uint64_t, char>> NonZeroDataBytes() const;
  // What clients had sent over the data connections of PreliminaryAfter() transfers when their preliminary
  // reply went ("12 bytes", "the end of the data", "a reset"), in order; nothing for a client that waited.
  std::vector<std::string> ArrivedBeforePreliminary() const;
  // How many data connections were opened so far (accepted after PASV, connected after PORT; no intruder).
  int DataConnections() const;
  // Waits at most timeout until count lines have arrived; whether they did.
  bool WaitForCommands(size_t count, std::chrono::milliseconds timeout) const;
  // How many control connections were accepted so far.
  int Connections() const;
  // Waits at most timeout until count connections were accepted; whether they were.
  bool WaitForConnections(int count, std::chrono::milliseconds timeout) const;

  // Hangs up the newest open connection, now; false when none is open.
  bool CloseConnection();
  // Sends bytes exactly as given (an unsolicited "421 Timeout\r\n") on the newest open connection, now,
  // even while a reply on it is delayed; false when none is open.
  bool Send(std::string_view bytes);

  // What went wrong on the server's thread (a computed reply that threw, a failed accept), in order.
  std::vector<std::string> Errors() const;

private:
  friend class ScriptedRule;
  friend class ScriptedTransfer;
  struct Rule;
  struct Answer;
  struct Reply;
  struct Connection;
  struct Request;

  ScriptedRule Add(std::unique_ptr<Rule> rule);
  ScriptedTransfer AddTransfer(std::string pattern, bool toClient, std::string data);
  // The rules for PASV, PORT and ABOR that a test may override.
  void AddStandingRules();
  // The test thread's side of CloseConnection() and Send(): the server's thread carries the request out.
  bool Submit(std::shared_ptr<Request> request);
  void RecordError(std::string text);
  // How a transfer reports to this server.
  TransferRecorder Recorder();

  // The server's thread.
  void Run();
  void Accept();
  void Receive(Connection& connection);
  // Gives the connection's replies as far as their delays allow.
  void Advance(Connection& connection);
  void CarryOutRequests();
  // How long poll() may sleep before a reply falls due.
  std::chrono::milliseconds TimeToNextReply() const;

  UniqueFd listener_;
  uint16_t port_ = 0;
  WakePipe wake_{"the scripted FTP server"};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Rule>> rules_;
  std::string defaultReply_ = DefaultReply;
  std::vector<std::string> commands_;
  std::string controlBytes_;
  std::string urgentBytes_;
  std::string dataBytesReceived_;
  bool countDataOnly_ = false;
  uint64_t dataByteCount_ = 0;
  std::vector<std::pair<uint64_t, char>> nonZeroDataBytes_;
  std::vector<std::string> arrivedBeforePreliminary_;
  int dataConnections_ = 0;
  std::string passiveAddress_ = "127,0,0,1";
  int accepted_ = 0;
  std::vector<std::string> errors_;
  std::deque<std::shared_ptr<Request>> requests_;
  bool finished_ = false;

  std::atomic<bool> stopping_{false};
  // The open connections, oldest first; touched on the server's thread only.
  std::vector<std::unique_ptr<Connection>> open_;
  std::thread thread_;
};

} // namespace ferrowyn::testsupport
