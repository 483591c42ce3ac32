/*
 * Runs a scripted FTP control server on its own thread, listening through ListenOnLoopback; tests
 * add rules that map the greeting or a command line to a reply, a computed reply or a data
 * transfer. The thread polls a wake pipe, the listener, each control socket and the sockets of
 * running transfers, turns received bytes into lines, picks one answer per line under mutex_ and
 * sends it when due, with an optional delay, split, close or drop. Test-thread calls read and
 * change rules_, the recorded traffic and the request queue under mutex_, and wait on changed_,
 * which the thread notifies as it records commands, connections and finished requests. A transfer
 * rule hands its line to a DataTransfer, which takes the data port that the standing PASV or PORT
 * rule left on the session. Each connection answers one line at a time; later lines wait in order,
 * except ABOR while a transfer runs.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/Text.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/ScriptedFtpData.h"

namespace ferrowyn::testsupport {

namespace {

// How long the server's thread sleeps in poll() at most, so that it notices a stop without a wake-up.
constexpr std::chrono::milliseconds PollInterval{50};
// How long one reply may take to leave when the client does not read.
constexpr std::chrono::milliseconds SendTimeout{5000};

using Clock = std::chrono::steady_clock;

// Greeting rules answer only a new connection; WholeLine compares the verb and the exact rest of
// the line; Verb compares the verb alone.
enum class Match { Greeting, WholeLine, Verb };

// One row of the order in which rules are asked for a reply.
struct Precedence {
  Match match;
  // Rules with a Times() count, which are taken in the order added; the others are asked newest first.
  bool counted;
};

// A scripted count is a sequence, and a rule without one is a standing answer that a newer one replaces; a
// whole line is more specific than its verb.
constexpr Precedence CommandPrecedence[] = {
    {Match::WholeLine, true}, {Match::WholeLine, false}, {Match::Verb, true}, {Match::Verb, false}};
// Counted greeting rules go first, in the order added, then the newest standing greeting.
constexpr Precedence GreetingPrecedence[] = {{Match::Greeting, true}, {Match::Greeting, false}};

// StayOpen keeps the connection; CloseAfterReply hangs up once the reply has gone;
// DropInsteadOfReply hangs up when the reply is due, sending nothing.
enum class Ending { StayOpen, CloseAfterReply, DropInsteadOfReply };

// A line's verb, up to its first blank, and the rest from that blank on ("CWD", " /pub").
std::pair<std::string_view, std::string_view> VerbAndRest(std::string_view line) {
  // The rest keeps its leading blank, so a whole-line rule stores and compares " /pub" rather than
  // "/pub"; "NOOP" gives an empty rest.
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank)};
}

// The bytes of a scripted reply: every line ends in CR LF, whether the script joined them with "\r\n" or
// "\n" and whether it ended the last one or not.
std::string ReplyBytes(std::string_view text) {
  std::string bytes;
  for (const std::string& line : SplitLines(text)) bytes.append(line).append("\r\n");
  return bytes;
}

// Takes the first complete line off received: up to CR LF or a bare LF, without the line end.
bool TakeLine(std::string& received, std::string& line) {
  // A bare LF ends a line too; a CR is dropped only right before the LF, so "NOOP\r\n" and
  // "NOOP\n" both give "NOOP". Bytes after the last LF stay in received until the rest arrives.
  const size_t end = received.find('\n');
  if (end == std::string::npos) return false;
  line.assign(received, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  received.erase(0, end + 1);
  return true;
}

// Only the verb decides, so "ABOR" with anything after it still counts as an abort.
bool IsAbort(std::string_view line) { return SameText(VerbAndRest(line).first, "ABOR"); }

// The address and port of "PORT h1,h2,h3,h4,p1,p2" (RFC 959 section 4.1.2); false unless six numbers of 0..255.
bool ParsePort(std::string_view line, std::string& host, uint16_t& port) {
  std::string_view rest = VerbAndRest(line).second;
  int numbers[6];
  for (int i = 0; i < 6; ++i) {
    const size_t comma = rest.find(',');
    // The first five numbers must each be followed by a comma and the sixth must not, so exactly
    // five commas pass.
    if ((comma == std::string_view::npos) != (i == 5)) return false;
    int32_t value;
    if (!TryStrToInt(Trim(rest.substr(0, comma)), value) || value < 0 || value > 255) return false;
    numbers[i] = value;
    // After the sixth number the rest is consumed entirely.
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
         std::to_string(numbers[3]);
  port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

// poll() that counts an interruption as a timeout.
int PollSome(pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
  const int n = ::poll(fds, count, static_cast<int>(timeout.count()));
  if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  // An interrupted poll reports no events, so the loop simply passes again; any other failure
  // throws and ends Run through its catch.
  return n < 0 ? 0 : n;
}

} // namespace

struct ScriptedFtpServer::Answer {
  std::string reply;
  // When set it replaces reply: Advance calls it with the session and line only once the answer is
  // due, without holding mutex_, and an exception from it is recorded and hangs up the connection.
  SessionReply computed;
  std::chrono::milliseconds delay{0};
  // Zero, or any value not below the reply's byte count, sends in one write; otherwise the first
  // splitAt bytes go at once and the rest after splitPause, e.g. "200 OK\r\n" split at 3 sends
  // "200" then " OK\r\n".
  size_t splitAt = 0;
  std::chrono::milliseconds splitPause{0};
  // The text goes out exactly as given, without ReplyBytes adding or normalising line ends.
  bool raw = false;
  Ending ending = Ending::StayOpen;
  // Set for a transfer rule: the line is answered over a data connection.
  std::optional<TransferScript> transfer;
};

struct ScriptedFtpServer::Rule {
  Match match = Match::Verb;
  std::string verb;
  std::string rest;
  // Negative without a count.
  int timesLeft = -1;
  Answer answer;

  // A rule for command lines: a whole line when the pattern has a blank, a verb otherwise.
  static std::unique_ptr<Rule> ForCommand(std::string_view pattern) {
    auto rule = std::make_unique<Rule>();
    const auto [verb, rest] = VerbAndRest(pattern);
    // "LIST" becomes a verb rule; "RETR a.txt" becomes a whole-line rule with rest " a.txt".
    rule->match = rest.empty() ? Match::Verb : Match::WholeLine;
    rule->verb = verb;
    rule->rest = rest;
    return rule;
  }

  bool Answers(const Precedence& row, std::string_view line) const {
    // The rule must sit in this row's match kind and counted-ness; a count used up to 0 never
    // answers again, so older standing rules or the fallback take over.
    if (match != row.match || (timesLeft >= 0) != row.counted || timesLeft == 0) return false;
    if (match == Match::Greeting) return true;
    const auto [lineVerb, lineRest] = VerbAndRest(line);
    // The rest is compared byte for byte, so "RETR  a.txt" with two blanks does not match a rule
    // for "RETR a.txt".
    return SameText(lineVerb, verb) && (match == Match::Verb || lineRest == rest);
  }

  // The answer of the first rule the table gives for line, whose count it uses; fallback when none has one.
  template <size_t Rows>
  static Answer Pick(std::vector<std::unique_ptr<Rule>>& rules, const Precedence (&table)[Rows],
                     std::string_view line, std::string fallback) {
    for (const auto& row : table) {
      for (size_t i = 0; i < rules.size(); ++i) {
        // Counted rows walk oldest first, so Times() rules act as a queue; standing rows walk
        // newest first, so a later On() for the same pattern hides an earlier one, the
        // constructor's PASV, PORT and ABOR rules included. Example: standing PASV A, then PASV B
        // with Times(1): the first PASV takes B, the second finds B at 0 and falls to A.
        Rule& rule = *rules[row.counted ? i : rules.size() - 1 - i];
        if (!rule.Answers(row, line)) continue;
        // Standing rules keep their -1 and answer indefinitely.
        if (rule.timesLeft > 0) --rule.timesLeft;
        // Returned by value, so changing the rule afterwards does not touch a reply already on its
        // way.
        return rule.answer;
      }
    }
    Answer answer;
    answer.reply = std::move(fallback);
    return answer;
  }
};

// A reply on its way: it waits for its delay, then for the pause of its split.
struct ScriptedFtpServer::Reply {
  Answer answer;
  std::string line;
  // When the next step happens: the first write after the answer's delay, or the second part after
  // the split pause.
  Clock::time_point due;
  // The second part of a split reply, once the first has gone.
  std::optional<std::string> rest;
  // The transfer of a transfer rule, once it started.
  std::unique_ptr<DataTransfer> transfer;
};

struct ScriptedFtpServer::Connection {
  ScriptedFtpSession session;
  // Bytes after the last complete line, waiting for the rest of it.
  std::string received;
  // Lines received while an earlier one is still being answered.
  std::deque<std::string> waiting;
  // At most one line is answered at a time; while this is set, new lines queue in waiting.
  std::optional<Reply> reply;
};

// Posted by a test thread through Submit and shared with the queue; done is set by the server's
// thread after acting, and connected tells whether any open connection took it.
struct ScriptedFtpServer::Request {
  bool hangUp = false;
  std::string bytes;
  bool done = false;
  bool connected = false;
};

void ScriptedFtpSession::Send(std::string_view bytes) {
  // A closed session or empty bytes send nothing.
  if (!Open() || bytes.empty()) return;
  try {
    // Waits at most SendTimeout through SendAll's deadline; failure hangs up instead of throwing,
    // so one client cannot stop the server's thread.
    SendAll(fd_.Get(), bytes, DeadlineIn(SendTimeout), "a reply");
  } catch (const std::runtime_error&) {
    // The client has gone (or stopped reading); what it sees is a closed connection either way.
    HangUp();
  }
}

void ScriptedFtpSession::Reply(std::string_view text) { Send(ReplyBytes(text)); }

uint16_t ScriptedFtpSession::ListenForData() {
  uint16_t port = 0;
  // Replaces any earlier data port, so only the latest PASV or PORT counts; the listener reports
  // its port through the out parameter.
  dataPort_ = DataPort{ListenOnLoopback(port, "a data listener"), {}, 0};
  return port;
}

void ScriptedFtpSession::ConnectDataTo(std::string host, uint16_t port) {
  dataPort_ = DataPort{{}, std::move(host), port};
}

// Leaves the session with an empty DataPort, so a second transfer without a new PASV or PORT gets
// none.
DataPort ScriptedFtpSession::TakeDataPort() { return std::exchange(dataPort_, {}); }

template <typename Change>
ScriptedRule& ScriptedRule::Set(Change change) {
  // Under mutex_ because the server's thread reads rules_ in Pick; index_ stays valid since rules_
  // is only appended to here.
  std::lock_guard lock(server_.mutex_);
  change(*server_.rules_[index_]);
  return *this;
}

ScriptedRule& ScriptedRule::Times(int count) {
  // Times(0) is allowed and makes a rule that never answers.
  if (count < 0) throw std::invalid_argument("Times() needs a count of 0 or more");
  return Set([&](auto& rule) { rule.timesLeft = count; });
}

ScriptedRule& ScriptedRule::Delay(std::chrono::milliseconds delay) {
  return Set([&](auto& rule) { rule.answer.delay = delay; });
}

ScriptedRule& ScriptedRule::Split(size_t firstBytes, std::chrono::milliseconds pause) {
  return Set([&](auto& rule) {
    rule.answer.splitAt = firstBytes;
    rule.answer.splitPause = pause;
  });
}

ScriptedRule& ScriptedRule::Raw() {
  return Set([](auto& rule) { rule.answer.raw = true; });
}

ScriptedRule& ScriptedRule::ThenClose() {
  return Set([](auto& rule) { rule.answer.ending = Ending::CloseAfterReply; });
}

ScriptedRule& ScriptedRule::Drop() {
  return Set([](auto& rule) { rule.answer.ending = Ending::DropInsteadOfReply; });
}

// Valid only for rules built by AddTransfer, whose answer holds a TransferScript.
TransferScript& ScriptedTransfer::Script() { return *server_.rules_[index_]->answer.transfer; }

ScriptedTransfer& ScriptedTransfer::Times(int count) {
  ScriptedRule(server_, index_).Times(count);
  return *this;
}

// The listener and standing rules exist before the thread starts, so the first client's PASV, PORT
// and ABOR are already scripted.
ScriptedFtpServer::ScriptedFtpServer() {
  listener_ = ListenOnLoopback(port_, "the scripted FTP server");
  AddStandingRules();
  thread_ = std::thread([this] { Run(); });
}

// The loop checks stopping_ each pass; Wake makes poll return at once instead of after up to
// PollInterval, and join returns once Run has closed every connection.
ScriptedFtpServer::~ScriptedFtpServer() {
  stopping_ = true;
  wake_.Wake();
  thread_.join();
}

ScriptedRule ScriptedFtpServer::Add(std::unique_ptr<Rule> rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
  return ScriptedRule(*this, rules_.size() - 1);
}

ScriptedRule ScriptedFtpServer::Greeting(std::string reply) {
  auto rule = std::make_unique<Rule>();
  rule->match = Match::Greeting;
  rule->answer.reply = std::move(reply);
  return Add(std::move(rule));
}

ScriptedRule ScriptedFtpServer::On(std::string pattern, std::string reply) {
  auto rule = Rule::ForCommand(pattern);
  rule->answer.reply = std::move(reply);
  return Add(std::move(rule));
}

ScriptedRule ScriptedFtpServer::On(std::string pattern, LineReply reply) {
  // The session is ignored; the line alone decides the reply.
  return On(std::move(pattern), SessionReply([reply = std::move(reply)](ScriptedFtpSession&, const std::string& line) {
              return reply(line);
            }));
}

ScriptedRule ScriptedFtpServer::On(std::string pattern, SessionReply reply) {
  auto rule = Rule::ForCommand(pattern);
  rule->answer.computed = std::move(reply);
  return Add(std::move(rule));
}

void ScriptedFtpServer::Default(std::string reply) {
  std::lock_guard lock(mutex_);
  defaultReply_ = std::move(reply);
}

void ScriptedFtpServer::AddStandingRules() {
  // Each PASV opens a new data listener on the server's thread; port 50000 is reported as 195,80
  // since 195 * 256 + 80 = 50000. passiveAddress_ is read under mutex_ because PassiveAddress sets
  // it from a test thread.
  On("PASV", [this](ScriptedFtpSession& session, const std::string&) {
    const uint16_t port = session.ListenForData();
    std::lock_guard lock(mutex_);
    return "227 Entering Passive Mode (" + passiveAddress_ + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ")";
  });
  On("PORT", [](ScriptedFtpSession& session, const std::string& line) -> std::string {
    std::string host;
    uint16_t port;
    if (!ParsePort(line, host, port)) return "501 Syntax error in PORT";
    session.ConnectDataTo(std::move(host), port);
    return "200 PORT command successful";
  });
  // Answers ABOR outside a transfer; during one Advance takes ABOR out of the queue before any
  // rule sees it.
  On("ABOR", "225 No transfer to abort");
}

void ScriptedFtpServer::PassiveAddress(std::string commaSeparated) {
  std::lock_guard lock(mutex_);
  passiveAddress_ = std::move(commaSeparated);
}

ScriptedRule ScriptedFtpServer::PassiveTo(uint16_t port) {
  // Being newer and standing, this hides the default PASV rule; it opens no data listener, so the
  // session's data port is left as it was.
  return On("PASV", "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                        std::to_string(port % 256) + ")");
}

ScriptedTransfer ScriptedFtpServer::AddTransfer(std::string pattern, bool toClient, std::string data) {
  auto rule = Rule::ForCommand(pattern);
  // A set transfer makes Advance start a DataTransfer instead of sending answer.reply.
  TransferScript& script = rule->answer.transfer.emplace();
  script.direction = toClient ? TransferScript::Direction::ToClient : TransferScript::Direction::FromClient;
  script.data = std::move(data);
  script.preliminary = ScriptedTransfer::DefaultPreliminary;
  script.final = ScriptedTransfer::DefaultFinal;
  script.interrupted = ScriptedTransfer::DefaultInterrupted;
  script.aborted = ScriptedTransfer::DefaultAborted;
  const ScriptedRule added = Add(std::move(rule));
  return ScriptedTransfer(*this, added.index_);
}

ScriptedTransfer ScriptedFtpServer::Listing(std::string data) { return AddTransfer("LIST", true, std::move(data)); }

ScriptedTransfer ScriptedFtpServer::Serve(std::string pattern, std::string data) {
  return AddTransfer(std::move(pattern), true, std::move(data));
}

ScriptedTransfer ScriptedFtpServer::Collect(std::string pattern) { return AddTransfer(std::move(pattern), false, {}); }

std::vector<std::string> ScriptedFtpServer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool ScriptedFtpServer::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // True as soon as commands_ reaches count, false at timeout; Receive notifies changed_ after
  // each line it records.
  return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

std::string ScriptedFtpServer::ControlBytes() const {
  std::lock_guard lock(mutex_);
  return controlBytes_;
}

std::string ScriptedFtpServer::UrgentBytes() const {
  std::lock_guard lock(mutex_);
  return urgentBytes_;
}

std::string ScriptedFtpServer::DataBytesReceived() const {
  std::lock_guard lock(mutex_);
  return dataBytesReceived_;
}

void ScriptedFtpServer::ScriptUnixLogIn(std::string_view home) {
  On("USER", "331 Password required");
  On("PASS", "230 Logged in");
  On("SYST", "215 UNIX Type: L8");
  On("REST", "350 Restarting at 0");
  On("PWD", "257 \"" + std::string(home) + "\" is the current directory");
  On("TYPE", "200 Type set");
}

void ScriptedFtpServer::CountDataOnly() {
  std::lock_guard lock(mutex_);
  countDataOnly_ = true;
}

uint64_t ScriptedFtpServer::DataByteCount() const {
  std::lock_guard lock(mutex_);
  return dataByteCount_;
}

std::vector<std::pair<uint64_t, char>> ScriptedFtpServer::NonZeroDataBytes() const {
  std::lock_guard lock(mutex_);
  return nonZeroDataBytes_;
}

std::vector<std::string> ScriptedFtpServer::ArrivedBeforePreliminary() const {
  std::lock_guard lock(mutex_);
  return arrivedBeforePreliminary_;
}

int ScriptedFtpServer::DataConnections() const {
  std::lock_guard lock(mutex_);
  return dataConnections_;
}

int ScriptedFtpServer::Connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool ScriptedFtpServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

bool ScriptedFtpServer::CloseConnection() {
  auto request = std::make_shared<Request>();
  request->hangUp = true;
  return Submit(std::move(request));
}

bool ScriptedFtpServer::Send(std::string_view bytes) {
  auto request = std::make_shared<Request>();
  request->bytes = bytes;
  return Submit(std::move(request));
}

std::vector<std::string> ScriptedFtpServer::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool ScriptedFtpServer::Submit(std::shared_ptr<Request> request) {
  // A computed reply runs on the server's thread and would wait here for that same thread until
  // RequestTimeout, so this is refused outright.
  if (std::this_thread::get_id() == thread_.get_id())
    throw std::logic_error("a computed reply reaches its connection through the ScriptedFtpSession it gets");
  std::unique_lock lock(mutex_);
  // Once Run has ended no thread is left to carry a request out.
  if (finished_) return false;
  requests_.push_back(request);
  // Unlocked so the server's thread can take the queue under mutex_ after the wake.
  lock.unlock();
  wake_.Wake();
  lock.lock();
  if (!changed_.wait_for(lock, RequestTimeout, [&] { return request->done || finished_; }))
    throw std::runtime_error("the scripted FTP server's thread did not carry out a request within " +
                             std::to_string(RequestTimeout.count()) + " ms");
  // False when the server finished first or no connection was open.
  return request->done && request->connected;
}

TransferRecorder ScriptedFtpServer::Recorder() {
  // DataTransfer calls these on the server's thread; each takes mutex_ because tests read the same
  // fields.
  return {[this] {
            std::lock_guard lock(mutex_);
            ++dataConnections_;
          },
          [this](std::string_view bytes) {
            std::lock_guard lock(mutex_);
            if (!countDataOnly_) {
              dataBytesReceived_.append(bytes);
            } else {
              // Whole words of zeros are skipped at once: gigabytes of holes must not take minutes.
              size_t at = 0;
              while (at < bytes.size()) {
                uint64_t word = 0;
                // Example: 16 zero bytes then "A" skips two words, then with one byte left scans
                // it and records offset dataByteCount_ + 16 with 'A'; a word that is not all zeros
                // is scanned byte by byte, and at most 4096 non-zero bytes are kept.
                if (bytes.size() - at >= sizeof word) {
                  std::memcpy(&word, bytes.data() + at, sizeof word);
                  if (word == 0) {
                    at += sizeof word;
                    continue;
                  }
                }
                const size_t end = std::min(bytes.size(), at + sizeof word);
                for (; at < end; ++at)
                  if (bytes[at] != 0 && nonZeroDataBytes_.size() < 4096)
                    nonZeroDataBytes_.emplace_back(dataByteCount_ + at, bytes[at]);
              }
            }
            // Counted in both modes, across every transfer, so recorded offsets run over all data
            // received.
            dataByteCount_ += bytes.size();
          },
          [this](std::string text) { RecordError(std::move(text)); },
          [this](std::string arrived) {
            std::lock_guard lock(mutex_);
            arrivedBeforePreliminary_.push_back(std::move(arrived));
          }};
}

void ScriptedFtpServer::RecordError(std::string text) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(text));
}

void ScriptedFtpServer::Run() {
  try {
    std::vector<pollfd> fds;
    // Each connection with the index of its control socket in fds.
    std::vector<std::pair<Connection*, size_t>> polled;
    while (!stopping_) {
      // Rebuilt each pass: slot 0 is the wake pipe, slot 1 the listener, then each control socket
      // followed by whatever its transfer watches, which is why polled keeps each control socket's
      // slot.
      fds = {{wake_.ReadFd(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
      polled.clear();
      for (const auto& connection : open_) {
        polled.emplace_back(connection.get(), fds.size());
        // POLLPRI wakes the loop for urgent data as well as ordinary bytes.
        fds.push_back({connection->session.fd_.Get(), POLLIN | POLLPRI, 0});
        if (connection->reply && connection->reply->transfer) connection->reply->transfer->Watch(fds);
      }
      // Sleeps until the nearest due reply or transfer step, at most PollInterval.
      PollSome(fds.data(), fds.size(), TimeToNextReply());
      // Requests first, then reads, then accepts; Advance then runs for every connection on every
      // pass, events or not, so delays fire on time and a new connection's greeting can go in the
      // same pass.
      if (fds[0].revents != 0) CarryOutRequests();
      for (const auto& [connection, index] : polled)
        if (fds[index].revents != 0 && connection->session.Open()) Receive(*connection);
      if (fds[1].revents != 0) Accept();
      for (const auto& connection : open_) Advance(*connection);
      // Closed connections are destroyed only at the end of the pass, taking any running
      // DataTransfer with them.
      std::erase_if(open_, [](const auto& connection) { return !connection->session.Open(); });
    }
  } catch (const std::exception& e) {
    RecordError(std::string("the server's thread stopped: ") + e.what());
  } catch (...) {
    RecordError("the server's thread stopped on an unknown exception");
  }
  open_.clear();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void ScriptedFtpServer::Accept() {
  UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.Valid()) {
    // Transient failures, including a client that reset before being accepted, are ignored
    // silently.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      RecordError(std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  // Without Nagle's delay each write of a split reply leaves at once.
  const int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int number;
  {
    std::lock_guard lock(mutex_);
    number = ++accepted_;
  }
  changed_.notify_all();
  // Sessions are numbered from 1 in the order accepted.
  auto connection = std::make_unique<Connection>(Connection{ScriptedFtpSession(std::move(fd), number), {}, {}, {}});
  Answer greeting;
  {
    std::lock_guard lock(mutex_);
    // Greeting rows ignore the line, so an empty one serves.
    greeting = Rule::Pick(rules_, GreetingPrecedence, {}, DefaultGreeting);
  }
  // The greeting is handled like any reply: Advance sends it when due, and commands arriving
  // before it queue in waiting.
  connection->reply = Reply{std::move(greeting), {}, Clock::now(), {}, {}};
  connection->reply->due += connection->reply->answer.delay;
  open_.push_back(std::move(connection));
}

void ScriptedFtpServer::Receive(Connection& connection) {
  const int fd = connection.session.fd_.Get();
  // Taken before the stream is read past the urgent mark, where the kernel forgets the urgent byte.
  char urgent;
  // Without an urgent byte this fails and nothing is recorded; urgent bytes from every connection
  // go into one string.
  if (::recv(fd, &urgent, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
    std::lock_guard lock(mutex_);
    urgentBytes_ += urgent;
  }
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // A wake with nothing to read leaves the connection as it was.
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // A reset ends the conversation just as a close does.
  if (n <= 0) {
    connection.session.HangUp();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    controlBytes_.append(buffer, static_cast<size_t>(n));
  }
  connection.received.append(buffer, static_cast<size_t>(n));
  std::string line;
  while (TakeLine(connection.received, line)) {
    // Rules and commands_ see the line after WithoutTelnetCommands, while controlBytes_ keeps the
    // raw bytes.
    line = WithoutTelnetCommands(line);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    changed_.notify_all();
    connection.waiting.push_back(line);
  }
}

void ScriptedFtpServer::Advance(Connection& connection) {
  ScriptedFtpSession& session = connection.session;
  // Answers as many queued lines as are due now, returning when it must wait for time, a transfer
  // or a new line.
  while (session.Open()) {
    if (!connection.reply) {
      if (connection.waiting.empty()) return;
      Reply next;
      next.line = std::move(connection.waiting.front());
      connection.waiting.pop_front();
      {
        std::lock_guard lock(mutex_);
        // Under mutex_ because a test thread may be adding or changing rules meanwhile.
        next.answer = Rule::Pick(rules_, CommandPrecedence, next.line, defaultReply_);
      }
      // The delay runs from when the line leaves the queue, after the previous answer finished,
      // not from its arrival.
      next.due = Clock::now() + next.answer.delay;
      connection.reply = std::move(next);
    }
    Reply& reply = *connection.reply;
    if (reply.transfer) {
      // ABOR is found anywhere in the queue and taken ahead of earlier lines; other lines wait
      // until the transfer ends.
      const auto abort = std::find_if(connection.waiting.begin(), connection.waiting.end(), IsAbort);
      if (abort != connection.waiting.end()) {
        connection.waiting.erase(abort);
        reply.transfer->Abort();
      } else if (!reply.transfer->Advance()) {
        return;
      }
      // The transfer is over, by abort or its own end, so the next queued line can be answered in
      // this same pass.
      connection.reply.reset();
      continue;
    }
    if (Clock::now() < reply.due) return;
    if (reply.rest) {
      // The second part of a split reply; afterwards CloseAfterReply is applied as for a whole
      // reply.
      session.Send(*reply.rest);
    } else if (reply.answer.ending == Ending::DropInsteadOfReply) {
      session.HangUp();
      return;
    } else if (reply.answer.transfer) {
      // The transfer starts only once the delay has passed and takes the session's data port, so
      // each PASV or PORT serves one transfer; continue lets it advance at once.
      reply.transfer = std::make_unique<DataTransfer>(*reply.answer.transfer, session.TakeDataPort(), session,
                                                      Recorder());
      continue;
    } else {
      std::string text = reply.answer.reply;
      if (reply.answer.computed) {
        try {
          text = reply.answer.computed(session, reply.line);
        } catch (const std::exception& e) {
          RecordError("the computed reply to \"" + reply.line + "\" threw: " + e.what());
          session.HangUp();
          return;
        }
      }
      const std::string bytes = reply.answer.raw ? text : ReplyBytes(text);
      const size_t splitAt = reply.answer.splitAt;
      // Example: splitAt equal to the byte count sends the whole reply in one write.
      if (splitAt > 0 && splitAt < bytes.size()) {
        session.Send(std::string_view(bytes).substr(0, splitAt));
        reply.rest = bytes.substr(splitAt);
        reply.due = Clock::now() + reply.answer.splitPause;
        // With a zero pause the loop sends the rest straight away in this pass.
        continue;
      }
      session.Send(bytes);
    }
    if (reply.answer.ending == Ending::CloseAfterReply) session.HangUp();
    connection.reply.reset();
  }
}

std::chrono::milliseconds ScriptedFtpServer::TimeToNextReply() const {
  auto wait = PollInterval;
  const auto now = Clock::now();
  for (const auto& connection : open_) {
    if (!connection->reply) continue;
    const auto due = connection->reply->transfer ? connection->reply->transfer->Due() : connection->reply->due;
    if (due == Clock::time_point::max()) continue;
    // Rounded up, so a step due in 12.3 ms gives 13 ms and poll does not wake just before it; an
    // overdue step gives 0.
    wait = std::min(wait,
                    std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(due - now)));
  }
  return wait;
}

void ScriptedFtpServer::CarryOutRequests() {
  // Drained before the queue is taken: a request queued later writes to the pipe after this read.
  wake_.Drain();
  std::deque<std::shared_ptr<Request>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(requests_);
  }
  for (auto& request : taken) {
    // Every request goes to the newest open connection; with none it is skipped but still marked
    // done, reporting connected as false.
    const auto newest = std::find_if(open_.rbegin(), open_.rend(), [](const auto& c) { return c->session.Open(); });
    request->connected = newest != open_.rend();
    if (!request->connected) continue;
    ScriptedFtpSession& session = (*newest)->session;
    if (request->hangUp)
      session.HangUp();
    else
      session.Send(request->bytes);
  }
  {
    std::lock_guard lock(mutex_);
    // Marked under mutex_ and then notified, so each Submit waiting on these requests returns.
    for (auto& request : taken) request->done = true;
  }
  changed_.notify_all();
}

} // namespace ferrowyn::testsupport
