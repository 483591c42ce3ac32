#pragma once
// A relay between a client and a real FTP server on 127.0.0.1 that passes everything on until a rule of the
// test makes its fault: a connection closed or reset at a chosen line or byte, a reply line cut or late, a
// session that stalls. It shows what a client does when the path to a real server breaks there.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/Sockets.h"

namespace ferrowyn::testsupport {

// What a rule does when it fires. Close and Reset act towards the client on a control connection, towards the
// side that receives in the rule's direction on a data connection; from then on the relay reads and drops
// whatever either side still sends, and the other side stays open until it closes, so that it sees no error.
enum class Fault {
  Close,      // a close (FIN)
  Reset,      // a reset (RST), once the receiver has taken what came before it
  ResetBoth,  // a reset towards both sides
  Stall,      // nothing more forwarded either way on the control connection and all its data connections,
              // with the sockets held open, for the rule's For() time or for ever
  Delay,      // the line (on data, what comes after the first bytes) held back for the rule's For() time
};

// Which way the bytes a data rule counts go.
enum class DataDirection { ServerToClient, ClientToServer };

// Where and how a fault comes; built by one of the named constructors, then chained setters.
class FaultRule {
public:
  // Once the client sent line (without its CR LF; the Telnet commands ahead of ABOR do not count) and it went
  // on to the server, before the reply reaches the client.
  static FaultRule ClientLine(std::string line, Fault fault);
  // At a line of the server's (CR LF ended, multi-line replies counted line by line) that starts with prefix.
  static FaultRule ServerLine(std::string prefix, Fault fault);
  // On the nth data connection the relay carries (from 1, in the order accepted), when more than afterBytes
  // come in direction: the receiver has had exactly afterBytes (0: the fault comes with the first byte).
  static FaultRule DataBytes(int nth, DataDirection direction, uint64_t afterBytes, Fault fault);

  // A client line that starts with the rule's line matches too (server lines always match by their start).
  FaultRule& ByPrefix();
  // Fires at the nth matching line (counting across control connections unless OnControlConnection()).
  FaultRule& Nth(int nth);
  // Close, Reset, ResetBoth at a line: only its first count bytes (line end included) are forwarded.
  FaultRule& FirstBytes(size_t count);
  // How long Stall or Delay holds the bytes back; without it a Stall lasts for ever.
  FaultRule& For(std::chrono::milliseconds time);
  // Counts and fires on this control connection (1 for the first accepted) and its data connections only.
  FaultRule& OnControlConnection(int number);
  // Fires this many times (at the nth match and the ones after it); once unless told.
  FaultRule& Times(int count);

private:
  friend class FaultRelay;
  enum class Watch { ClientLine, ServerLine, Data };
  FaultRule(Watch watch, Fault fault) : watch_(watch), fault_(fault) {}

  Watch watch_;
  Fault fault_;
  std::string line_;
  bool byPrefix_ = false;
  int nth_ = 1;
  DataDirection direction_ = DataDirection::ServerToClient;
  uint64_t afterBytes_ = 0;
  size_t firstBytes_ = std::numeric_limits<size_t>::max();
  std::chrono::milliseconds time_{0};
  int controlConnection_ = 0;
  int times_ = 1;
};

// Listens on 127.0.0.1 at a port the kernel picks and relays each control connection to 127.0.0.1:serverPort
// from a thread of its own (one poll loop over non-blocking sockets, never the message loop, which the engine
// under test runs on the test's thread). The client's bytes go on as they come, urgent data (the Telnet Synch
// of an abort) as urgent data; the server's control bytes go on a whole line at a time, so that each line can
// be counted and a 227 reply rewritten: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." in any wording keeps
// its text and names a listener of the relay's own on 127.0.0.1 instead, whose one connection the relay joins
// to the address the server named. Active mode (PORT) and EPSV are not supported: such a data connection would
// bypass the relay. Rules are asked in the order added; at most one fires at a line or data connection, and
// the others count it all the same.
class FaultRelay {
public:
  // How long connecting to the server may take before the client's connection is reset.
  static constexpr std::chrono::milliseconds ConnectTimeout{2000};

  // Listening at once; throws when it cannot.
  explicit FaultRelay(uint16_t serverPort);
  // Closes every connection and stops its thread within a poll interval.
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  // The port clients connect to in place of the server's.
  uint16_t Port() const { return port_; }
  // Adds a rule; it counts from now on.
  void Add(FaultRule rule);

  // What happened, in order, one line each: "control 1: client sent CWD /incoming", "control 1: fault: closed
  // towards the client", "data 2: 65536 bytes server to client, closed towards the client", ...
  std::vector<std::string> Events() const;
  // Events() joined by line ends, for a test's message.
  std::string Log() const;
  // How many control connections were accepted so far.
  int ControlConnections() const;
  // How many data connections were carried so far.
  int DataConnections() const;
  // How many faults were made so far.
  int Faults() const;
  // Waits at most timeout until count faults were made; whether they were.
  bool WaitForFaults(int count, std::chrono::milliseconds timeout) const;
  // What went wrong on the relay's thread (a failed accept or listen), in order.
  std::vector<std::string> Errors() const;

private:
  struct Stream;
  struct Side;
  struct Link;
  struct Session;
  struct ArmedRule;

  // Adds an event; fault counts it as a fault made.
  void Record(std::string event, bool fault = false);
  void RecordError(std::string text);
  // The rule that fires at this line or data connection, if any; every rule that matches counts it.
  std::optional<FaultRule> Fire(FaultRule::Watch watch, const std::string& text, int session);

  // The relay's thread.
  void Run();
  void AcceptControl();
  void AcceptData(Session& session);
  // Connects the link's server side; false, with the client reset, when it cannot.
  bool ConnectServer(Link& link, const std::string& host, uint16_t port);
  void Receive(Link& link, bool fromClient);
  void TakeData(Link& link, Stream& stream, std::string_view bytes);
  void TakeLines(Link& link, Stream& stream, bool fromClient, std::string_view bytes);
  void TakeLine(Link& link, Stream& stream, bool fromClient, std::string line);
  // Makes rule's fault at bytes of stream: a line, or what came past a data rule's count; kept of them go on.
  void MakeFault(Link& link, Stream& stream, const FaultRule& rule, std::string_view bytes, size_t kept);
  // Writes, releases held bytes, passes ends on and closes sides as far as possible now.
  void Advance(Link& link);
  void Broken(Link& link, bool clientSide, const std::string& how);
  // How long poll() may sleep before held bytes or a reset fall due.
  std::chrono::milliseconds TimeToNextDue() const;

  uint16_t serverPort_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  WakePipe wake_{"the fault relay"};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ArmedRule> rules_;
  std::vector<std::string> events_;
  std::vector<std::string> errors_;
  int controlConnections_ = 0;
  int dataConnections_ = 0;
  int faults_ = 0;

  std::atomic<bool> stopping_{false};
  // Touched on the relay's thread only.
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<Link>> links_;
  std::thread thread_;
};

} // namespace ferrowyn::testsupport
