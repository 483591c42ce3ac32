#include "tests/support/FaultRelay.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "platform/Text.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PlainFtpClient.h"

namespace ferrowyn::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// How long the relay's thread sleeps in poll() at most, so that it notices a stop without a wake-up.
constexpr std::chrono::milliseconds PollInterval{50};
// How long a reset waits for the receiver to take what was written before it; a reset discards the rest.
constexpr std::chrono::milliseconds ResetDrainTimeout{1000};
// How often the relay looks again whether it has.
constexpr std::chrono::milliseconds ResetDrainCheck{5};
// How many bytes one direction holds before the relay stops reading its sender.
constexpr size_t BufferLimit = 256 * 1024;
// The longest control line held back whole; a longer one goes on as it is.
constexpr size_t MaxLineBytes = 64 * 1024;

enum class Ending { Fin, Rst };

std::string DirectionText(DataDirection direction) {
  return direction == DataDirection::ServerToClient ? "server to client" : "client to server";
}

std::string Milliseconds(std::chrono::milliseconds time) { return std::to_string(time.count()) + " ms"; }

// Whether the peer has taken (acknowledged) everything written to fd.
bool Delivered(int fd) {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0;
}

// Without Nagle's delay each write leaves at once, so that a cut line reaches the client as cut.
void SendAtOnce(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// poll() that counts an interruption as a timeout.
void PollSome(std::vector<pollfd>& fds, std::chrono::milliseconds timeout) {
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR)
    throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

} // namespace

FaultRule FaultRule::ClientLine(std::string line, Fault fault) {
  FaultRule rule(Watch::ClientLine, fault);
  rule.line_ = std::move(line);
  return rule;
}

FaultRule FaultRule::ServerLine(std::string prefix, Fault fault) {
  FaultRule rule(Watch::ServerLine, fault);
  rule.line_ = std::move(prefix);
  return rule;
}

FaultRule FaultRule::DataBytes(int nth, DataDirection direction, uint64_t afterBytes, Fault fault) {
  FaultRule rule(Watch::Data, fault);
  rule.Nth(nth);
  rule.direction_ = direction;
  rule.afterBytes_ = afterBytes;
  return rule;
}

FaultRule& FaultRule::ByPrefix() {
  byPrefix_ = true;
  return *this;
}

FaultRule& FaultRule::Nth(int nth) {
  if (nth < 1) throw std::invalid_argument("Nth() counts from 1");
  nth_ = nth;
  return *this;
}

FaultRule& FaultRule::FirstBytes(size_t count) {
  firstBytes_ = count;
  return *this;
}

FaultRule& FaultRule::For(std::chrono::milliseconds time) {
  time_ = time;
  return *this;
}

FaultRule& FaultRule::OnControlConnection(int number) {
  controlConnection_ = number;
  return *this;
}

FaultRule& FaultRule::Times(int count) {
  if (count < 1) throw std::invalid_argument("Times() needs a count of 1 or more");
  times_ = count;
  return *this;
}

struct FaultRelay::ArmedRule {
  FaultRule rule;
  // How many lines or data connections it matched.
  int seen = 0;
  int fired = 0;
};

// A control connection with what its data connections share.
struct FaultRelay::Session {
  int number;
  // The listener of the latest 227 reply, until its one connection comes.
  UniqueFd dataListener;
  // Where the server awaits that connection.
  DataAddress serverData;
  // Until when nothing moves on the session's connections.
  Clock::time_point stalledUntil{};
};

// One socket of a relayed connection.
struct FaultRelay::Side {
  explicit Side(const char* name) : name(name) {}

  const char* name;
  UniqueFd fd;
  // The peer may send more.
  bool reading = true;
  // The relay may send the peer more.
  bool writing = true;

  // Closes the socket, with a reset or not.
  void Close(Ending ending) {
    if (fd.Valid() && ending == Ending::Rst) SetResetOnClose(fd.Get());
    fd.Reset();
    reading = writing = false;
  }
};

// The bytes going one way through a relayed connection.
struct FaultRelay::Stream {
  // What goes to the receiver now.
  std::string out;
  // What waits for heldUntil and the session's stall to pass, behind out.
  std::string held;
  Clock::time_point heldUntil{};
  // The places in the stream of bytes that go as urgent data.
  std::deque<uint64_t> urgentAt;
  // Bytes taken for the receiver, written to it, read and dropped after a fault.
  uint64_t taken = 0;
  uint64_t written = 0;
  uint64_t dropped = 0;
  // The sender closed its side.
  bool ended = false;
  // After a fault: what comes is read and dropped, and the receiver gets nothing more once out is through.
  bool dropping = false;
  // After a fault: how the receiver is closed once out is through, and by when a reset goes regardless.
  std::optional<Ending> faultEnd;
  std::optional<Clock::time_point> resetBy;
  // On a control connection: the line received so far.
  std::string line;
  // On a data connection: the rule whose fault comes once more than its count of bytes have come.
  std::optional<FaultRule> dataRule;
};

// A connection of the client's joined to one of the server's.
struct FaultRelay::Link {
  Link(std::string name, Session& session, bool data) : name(std::move(name)), session(session), data(data) {}

  // Takes bytes for the receiver of stream: now, or behind what is held back.
  void Push(Stream& stream, std::string_view bytes) const {
    if (!stream.held.empty() || Clock::now() < HeldUntil(stream))
      stream.held.append(bytes);
    else
      stream.out.append(bytes);
    stream.taken += bytes.size();
  }
  // Until when what stream holds back waits.
  Clock::time_point HeldUntil(const Stream& stream) const { return std::max(stream.heldUntil, session.stalledUntil); }
  // What poll() should wait for on one side.
  short PollEvents(bool clientSide) const {
    const Side& side = clientSide ? client : server;
    const Stream& from = clientSide ? up : down;
    const Stream& to = clientSide ? down : up;
    if (!side.fd.Valid()) return 0;
    short events = 0;
    const bool room = Clock::now() >= session.stalledUntil && from.out.size() + from.held.size() < BufferLimit;
    if (side.reading && (from.dropping || room)) events |= POLLIN | (clientSide && !data ? POLLPRI : 0);
    if (side.writing && !to.out.empty()) events |= POLLOUT;
    return events;
  }
  bool Done() const { return !client.fd.Valid() && !server.fd.Valid(); }

  std::string name;
  Session& session;
  bool data;
  Side client{"client"};
  Side server{"server"};
  // Client to server, and server to client.
  Stream up;
  Stream down;
};

FaultRelay::FaultRelay(uint16_t serverPort) : serverPort_(serverPort) {
  listener_ = ListenOnLoopback(port_, "the fault relay");
  thread_ = std::thread([this] { Run(); });
}

FaultRelay::~FaultRelay() {
  stopping_ = true;
  wake_.Wake();
  thread_.join();
}

void FaultRelay::Add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(ArmedRule{std::move(rule)});
}

std::vector<std::string> FaultRelay::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::string FaultRelay::Log() const {
  std::string log;
  for (const auto& event : Events()) log += event + "\n";
  return log;
}

int FaultRelay::ControlConnections() const {
  std::lock_guard lock(mutex_);
  return controlConnections_;
}

int FaultRelay::DataConnections() const {
  std::lock_guard lock(mutex_);
  return dataConnections_;
}

int FaultRelay::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

bool FaultRelay::WaitForFaults(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return faults_ >= count; });
}

std::vector<std::string> FaultRelay::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void FaultRelay::Record(std::string event, bool fault) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (fault) ++faults_;
  }
  changed_.notify_all();
}

void FaultRelay::RecordError(std::string text) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(text));
}

std::optional<FaultRule> FaultRelay::Fire(FaultRule::Watch watch, const std::string& text, int session) {
  std::lock_guard lock(mutex_);
  std::optional<FaultRule> chosen;
  for (auto& armed : rules_) {
    const FaultRule& rule = armed.rule;
    if (rule.watch_ != watch || (rule.controlConnection_ != 0 && rule.controlConnection_ != session)) continue;
    const bool whole = watch == FaultRule::Watch::ClientLine && !rule.byPrefix_;
    if (watch != FaultRule::Watch::Data && !(whole ? text == rule.line_ : text.starts_with(rule.line_))) continue;
    ++armed.seen;
    if (chosen || armed.seen < rule.nth_ || armed.fired >= rule.times_) continue;
    ++armed.fired;
    chosen = rule;
  }
  return chosen;
}

void FaultRelay::Run() {
  try {
    std::vector<pollfd> fds;
    std::vector<std::pair<Session*, size_t>> listeners;
    std::vector<std::tuple<Link*, bool, size_t>> sides;
    while (!stopping_) {
      fds = {{wake_.ReadFd(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
      listeners.clear();
      for (const auto& session : sessions_) {
        if (!session->dataListener.Valid()) continue;
        listeners.emplace_back(session.get(), fds.size());
        fds.push_back({session->dataListener.Get(), POLLIN, 0});
      }
      sides.clear();
      for (const auto& link : links_) {
        for (const bool clientSide : {true, false}) {
          const short events = link->PollEvents(clientSide);
          if (events == 0) continue;
          sides.emplace_back(link.get(), clientSide, fds.size());
          fds.push_back({(clientSide ? link->client : link->server).fd.Get(), events, 0});
        }
      }
      PollSome(fds, TimeToNextDue());
      if (fds[0].revents != 0) wake_.Drain();
      if (fds[1].revents != 0) AcceptControl();
      for (const auto& [session, index] : listeners)
        if (fds[index].revents != 0) AcceptData(*session);
      for (const auto& [link, clientSide, index] : sides)
        if ((fds[index].revents & (POLLIN | POLLPRI | POLLERR | POLLHUP)) != 0) Receive(*link, clientSide);
      for (const auto& link : links_) Advance(*link);
      std::erase_if(links_, [this](const auto& link) {
        if (!link->Done()) return false;
        if (link->data)
          Record(link->name + ": ended: " + std::to_string(link->down.written) + " bytes server to client, " +
                 std::to_string(link->up.written) + " client to server, " +
                 std::to_string(link->down.dropped + link->up.dropped) + " dropped");
        else
          Record(link->name + ": ended");
        return true;
      });
    }
  } catch (const std::exception& e) {
    RecordError(std::string("the relay's thread stopped: ") + e.what());
  } catch (...) {
    RecordError("the relay's thread stopped on an unknown exception");
  }
  links_.clear();
  sessions_.clear();
}

void FaultRelay::AcceptControl() {
  UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.Valid()) {
    if (!WouldBlock() && errno != ECONNABORTED) RecordError(std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  int number;
  {
    std::lock_guard lock(mutex_);
    number = ++controlConnections_;
  }
  auto session = std::make_unique<Session>();
  session->number = number;
  auto link = std::make_unique<Link>("control " + std::to_string(number), *session, false);
  link->client.fd = std::move(fd);
  Record(link->name + ": accepted");
  sessions_.push_back(std::move(session));
  ConnectServer(*link, "127.0.0.1", serverPort_);
  links_.push_back(std::move(link));
}

void FaultRelay::AcceptData(Session& session) {
  UniqueFd fd(::accept4(session.dataListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.Valid()) {
    if (!WouldBlock() && errno != ECONNABORTED) RecordError(std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  // One connection for each 227 reply, as a server's own listener takes.
  session.dataListener.Reset();
  int number;
  {
    std::lock_guard lock(mutex_);
    number = ++dataConnections_;
  }
  auto link = std::make_unique<Link>("data " + std::to_string(number), session, true);
  link->client.fd = std::move(fd);
  Record(link->name + ": opened for control " + std::to_string(session.number) + ", to the server's " +
         session.serverData.Host + ":" + std::to_string(session.serverData.Port));
  if (auto rule = Fire(FaultRule::Watch::Data, {}, session.number))
    (rule->direction_ == DataDirection::ServerToClient ? link->down : link->up).dataRule = std::move(rule);
  ConnectServer(*link, session.serverData.Host, session.serverData.Port);
  links_.push_back(std::move(link));
}

bool FaultRelay::ConnectServer(Link& link, const std::string& host, uint16_t port) {
  SendAtOnce(link.client.fd.Get());
  std::string error;
  // Blocking for a moment at most: on loopback a connect is answered at once.
  link.server.fd = ConnectTcp(host, port, DeadlineIn(ConnectTimeout), error);
  if (!link.server.fd.Valid()) {
    Record(link.name + ": cannot reach the server (" + error + "): reset towards the client");
    link.client.Close(Ending::Rst);
    link.server.Close(Ending::Fin);
    return false;
  }
  SendAtOnce(link.server.fd.Get());
  return true;
}

void FaultRelay::Receive(Link& link, bool fromClient) {
  Side& side = fromClient ? link.client : link.server;
  Stream& stream = fromClient ? link.up : link.down;
  if (!side.fd.Valid() || !side.reading) return;
  const int fd = side.fd.Get();
  // The normal stream stops at the urgent mark: the urgent byte goes on in its place, as urgent data again.
  int atMark = 0;
  char urgent;
  if (fromClient && !link.data && ::ioctl(fd, SIOCATMARK, &atMark) == 0 && atMark != 0 &&
      ::recv(fd, &urgent, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
    if (stream.dropping) {
      ++stream.dropped;
    } else {
      stream.urgentAt.push_back(stream.taken + stream.line.size());
      stream.line += urgent;
    }
  }
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) {
    if (!WouldBlock()) Broken(link, fromClient, std::strerror(errno));
    return;
  }
  if (n == 0) {
    side.reading = false;
    stream.ended = true;
    if (!stream.dropping) link.Push(stream, std::exchange(stream.line, {}));
    if (!link.data) Record(link.name + ": the " + side.name + " closed");
    return;
  }
  const std::string_view bytes(buffer, static_cast<size_t>(n));
  if (stream.dropping)
    stream.dropped += bytes.size();
  else if (link.data)
    TakeData(link, stream, bytes);
  else
    TakeLines(link, stream, fromClient, bytes);
}

void FaultRelay::TakeData(Link& link, Stream& stream, std::string_view bytes) {
  if (!stream.dataRule || stream.taken + bytes.size() <= stream.dataRule->afterBytes_) {
    link.Push(stream, bytes);
    return;
  }
  const FaultRule rule = *std::exchange(stream.dataRule, std::nullopt);
  const size_t before = static_cast<size_t>(rule.afterBytes_ - stream.taken);
  link.Push(stream, bytes.substr(0, before));
  MakeFault(link, stream, rule, bytes.substr(before), 0);
}

void FaultRelay::TakeLines(Link& link, Stream& stream, bool fromClient, std::string_view bytes) {
  stream.line.append(bytes);
  for (size_t end; !stream.dropping && (end = stream.line.find('\n')) != std::string::npos;) {
    std::string line = stream.line.substr(0, end + 1);
    stream.line.erase(0, end + 1);
    TakeLine(link, stream, fromClient, std::move(line));
  }
  if (stream.dropping) {
    stream.dropped += stream.line.size();
    stream.line.clear();
  } else if (stream.line.size() > MaxLineBytes) {
    TakeLine(link, stream, fromClient, std::exchange(stream.line, {}));
  }
}

void FaultRelay::TakeLine(Link& link, Stream& stream, bool fromClient, std::string line) {
  std::string text = line.substr(0, line.find_last_not_of("\r\n") + 1);
  if (fromClient) text = WithoutTelnetCommands(text);
  // The password stays out of messages.
  const std::string shown = fromClient && text.starts_with("PASS ") ? "PASS" : EscapeControlBytes(text);
  Record(link.name + (fromClient ? ": client sent " : ": server sent ") + shown);
  DataAddress server;
  size_t at, length;
  if (!fromClient && text.starts_with("227") && FindPasvAddress(line, server, at, length)) {
    uint16_t port = 0;
    try {
      link.session.dataListener = ListenOnLoopback(port, "a data listener of the relay");
      link.session.serverData = server;
      line.replace(at, length, "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
      Record(link.name + ": the 227 reply names the relay's port " + std::to_string(port) + " for the server's " +
             server.Host + ":" + std::to_string(server.Port));
    } catch (const std::runtime_error& e) {
      RecordError(e.what());
    }
  }
  if (const auto rule = Fire(fromClient ? FaultRule::Watch::ClientLine : FaultRule::Watch::ServerLine, text,
                             link.session.number))
    MakeFault(link, stream, *rule, line, std::min(rule->firstBytes_, line.size()));
  else
    link.Push(stream, line);
}

void FaultRelay::MakeFault(Link& link, Stream& stream, const FaultRule& rule, std::string_view bytes, size_t kept) {
  std::string what;
  const auto now = Clock::now();
  const uint64_t forwarded = stream.taken;
  if (rule.fault_ == Fault::Delay) {
    stream.heldUntil = std::max(stream.heldUntil, now + rule.time_);
    link.Push(stream, bytes);
    what = "held back for " + Milliseconds(rule.time_);
  } else if (rule.fault_ == Fault::Stall) {
    link.Push(stream, bytes.substr(0, kept));
    link.session.stalledUntil = rule.time_.count() > 0 ? now + rule.time_ : Clock::time_point::max();
    link.Push(stream, bytes.substr(kept));
    what = rule.time_.count() > 0 ? "stalled for " + Milliseconds(rule.time_) : "stalled for ever";
  } else {
    link.Push(stream, bytes.substr(0, kept));
    stream.dropped += bytes.size() - kept;
    // On a control connection the fault is always towards the client.
    Stream& towards = link.data ? stream : link.down;
    Stream& back = &towards == &link.up ? link.down : link.up;
    towards.dropping = back.dropping = true;
    towards.faultEnd = rule.fault_ == Fault::Close ? Ending::Fin : Ending::Rst;
    if (rule.fault_ == Fault::ResetBoth) back.faultEnd = Ending::Rst;
    const std::string receiver = &towards == &link.down ? "the client" : "the server";
    what = rule.fault_ == Fault::Close   ? "closed towards " + receiver
           : rule.fault_ == Fault::Reset ? "reset towards " + receiver
                                         : "reset both ways";
    if (!link.data && kept < bytes.size())
      what = "first " + std::to_string(kept) + " bytes of the line forwarded, then " + what;
  }
  if (link.data)
    Record(link.name + ": " + std::to_string(forwarded) + " bytes " + DirectionText(rule.direction_) + ", " + what,
           true);
  else
    Record(link.name + ": fault: " + what, true);
}

void FaultRelay::Advance(Link& link) {
  const auto now = Clock::now();
  for (const bool toClient : {false, true}) {
    Stream& stream = toClient ? link.down : link.up;
    Side& to = toClient ? link.client : link.server;
    if (!stream.held.empty() && now >= link.HeldUntil(stream)) {
      stream.out += stream.held;
      stream.held.clear();
    }
    if (!to.fd.Valid()) continue;
    while (to.writing && !stream.out.empty()) {
      size_t length = stream.out.size();
      int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
      if (!stream.urgentAt.empty() && stream.urgentAt.front() < stream.written + length) {
        length = static_cast<size_t>(stream.urgentAt.front() - stream.written);
        if (length == 0) {
          length = 1;
          flags |= MSG_OOB;
        }
      }
      const ssize_t n = ::send(to.fd.Get(), stream.out.data(), length, flags);
      if (n < 0) {
        if (!WouldBlock()) Broken(link, toClient, std::strerror(errno));
        break;
      }
      if ((flags & MSG_OOB) != 0) stream.urgentAt.pop_front();
      stream.out.erase(0, static_cast<size_t>(n));
      stream.written += static_cast<uint64_t>(n);
    }
    if (!to.fd.Valid() || !stream.out.empty() || !stream.held.empty()) continue;
    if (stream.faultEnd) {
      if (*stream.faultEnd == Ending::Rst) {
        if (!stream.resetBy) stream.resetBy = now + ResetDrainTimeout;
        if (!Delivered(to.fd.Get()) && now < *stream.resetBy) continue;
      }
      to.Close(*stream.faultEnd);
      stream.faultEnd.reset();
    } else if (to.writing && (stream.ended || stream.dropping)) {
      // The sender's end goes on; after a fault the receiver hears nothing more, not even that.
      if (!stream.dropping) ::shutdown(to.fd.Get(), SHUT_WR);
      to.writing = false;
    }
  }
  for (Side* side : {&link.client, &link.server})
    if (side->fd.Valid() && !side->reading && !side->writing) side->Close(Ending::Fin);
}

void FaultRelay::Broken(Link& link, bool clientSide, const std::string& how) {
  Side& broken = clientSide ? link.client : link.server;
  Side& other = clientSide ? link.server : link.client;
  const Stream& towardsOther = clientSide ? link.up : link.down;
  std::string event = link.name + ": the connection to the " + broken.name + " failed (" + how + ")";
  broken.Close(Ending::Fin);
  // A reset is passed on as a reset, unless a fault has already parted the two sides.
  if (other.fd.Valid() && !towardsOther.dropping) {
    other.Close(Ending::Rst);
    event += ": reset towards the " + std::string(other.name);
  }
  Record(std::move(event));
}

std::chrono::milliseconds FaultRelay::TimeToNextDue() const {
  auto wait = PollInterval;
  const auto now = Clock::now();
  const auto until = [&](Clock::time_point due) {
    if (due != Clock::time_point::max())
      wait = std::min(wait, std::max(std::chrono::milliseconds(0),
                                     std::chrono::ceil<std::chrono::milliseconds>(due - now)));
  };
  for (const auto& link : links_) {
    if (now < link->session.stalledUntil) until(link->session.stalledUntil);
    for (const Stream* stream : {&link->up, &link->down}) {
      if (!stream->held.empty()) until(link->HeldUntil(*stream));
      if (stream->faultEnd && stream->out.empty() && stream->held.empty()) wait = std::min(wait, ResetDrainCheck);
    }
  }
  return wait;
}

} // namespace ferrowyn::testsupport
