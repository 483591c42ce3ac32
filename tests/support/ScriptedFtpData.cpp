/*
 * Runs the data side of a scripted FTP transfer as a non-blocking state machine that the server's
 * loop drives. ScriptedTransfer's setters change a TransferScript under the server's mutex.
 * DataTransfer takes a script, a data port (a passive listener or an active address) and the
 * session it replies on. Advance steps through opening (accept, or an optional intruder and then a
 * connect), an optional late go-ahead, moving bytes, holding and a delayed final reply, until
 * Ended. Watch and Due tell the loop which socket to poll and when Advance is due again; Abort and
 * Fail close every socket and send the replies for a cut transfer.
 */
#include "tests/support/ScriptedFtpData.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "tests/support/ScriptedFtpServer.h"

namespace ferrowyn::testsupport {

namespace {

using Clock = DataTransfer::Clock;

// vsftpd's answers where the data connection cannot be had.
constexpr const char* NoDataPortReply = "425 Use PORT or PASV first";
constexpr const char* NoDataConnectionReply = "425 Failed to establish connection";

enum class Connect { Pending, Done, Failed };

// Where a non-blocking connect stands, without waiting; the reason of a failure in error.
Connect ConnectState(int fd, std::string& error) {
  // A zero timeout only checks without waiting. Writability marks a connect that has ended,
  // whether it succeeded or failed.
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return Connect::Pending;
  int result = 0;
  socklen_t length = sizeof result;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
  if (result == 0) return Connect::Done;
  error = std::strerror(result);
  return Connect::Failed;
}

} // namespace

template <typename Change>
ScriptedTransfer& ScriptedTransfer::Set(Change change) {
  // The change runs while the server's mutex is held, so code that takes the same mutex never sees
  // a half-changed script.
  std::lock_guard lock(server_.mutex_);
  change(Script());
  return *this;
}

ScriptedTransfer& ScriptedTransfer::Preliminary(std::string reply) {
  // The lambda takes reply by reference and runs before Set returns, so the move is from the live
  // parameter.
  return Set([&](TransferScript& script) { script.preliminary = std::move(reply); });
}

ScriptedTransfer& ScriptedTransfer::Final(std::string reply) {
  return Set([&](TransferScript& script) { script.final = std::move(reply); });
}

ScriptedTransfer& ScriptedTransfer::FinalBeforeData() {
  return Set([](TransferScript& script) { script.finalBeforeData = true; });
}

ScriptedTransfer& ScriptedTransfer::FinalAfterClose(std::chrono::milliseconds delay) {
  return Set([&](TransferScript& script) { script.finalAfterClose = delay; });
}

ScriptedTransfer& ScriptedTransfer::PreliminaryAfter(std::chrono::milliseconds delay) {
  return Set([&](TransferScript& script) { script.preliminaryAfter = delay; });
}

ScriptedTransfer& ScriptedTransfer::ChunkBytes(size_t bytes, std::chrono::milliseconds pause) {
  // In the script, a chunkBytes of 0 means no chunking, which is why Send tests chunkBytes > 0;
  // refusing 0 here keeps it from quietly meaning that.
  if (bytes == 0) throw std::invalid_argument("ChunkBytes() needs chunks of 1 byte or more");
  return Set([&](TransferScript& script) {
    script.chunkBytes = bytes;
    script.chunkPause = pause;
  });
}

ScriptedTransfer& ScriptedTransfer::RefuseWith(std::string reply) {
  // An empty refusal would mean no refusal, since Advance tests refusal.empty().
  if (reply.empty()) throw std::invalid_argument("RefuseWith() needs a reply");
  return Set([&](TransferScript& script) { script.refusal = std::move(reply); });
}

ScriptedTransfer& ScriptedTransfer::Stall() {
  return Set([](TransferScript& script) { script.stall = true; });
}

ScriptedTransfer& ScriptedTransfer::AbortReplies(std::string interrupted, std::string aborted) {
  return Set([&](TransferScript& script) {
    script.interrupted = std::move(interrupted);
    script.aborted = std::move(aborted);
  });
}

ScriptedTransfer& ScriptedTransfer::IntruderFirst(std::string fromAddress) {
  return Set([&](TransferScript& script) { script.intruderFrom = std::move(fromAddress); });
}

DataTransfer::DataTransfer(TransferScript script, DataPort port, ScriptedFtpSession& session,
                           TransferRecorder recorder)
    : script_(std::move(script)), port_(std::move(port)), session_(session), recorder_(std::move(recorder)) {}

// Runs stages until one leaves stage_ unchanged, which means it is waiting, or until Ended;
// returns true only at Ended. A stage that moves on runs again at once, so one call may go from
// Start through an accepted connection into Moving.
bool DataTransfer::Advance() {
  for (;;) {
    const Stage before = stage_;
    switch (stage_) {
    case Stage::Start:
      // One opening deadline covers the accept, the intruder's connect and the data connect
      // together.
      openBy_ = Clock::now() + OpenTimeout;
      // A scripted refusal wins over every other case and sends only its reply.
      if (!script_.refusal.empty()) {
        CloseAll();
        Reply(script_.refusal);
        stage_ = Stage::Ended;
      } else if (port_.listener.Valid()) {
        stage_ = Stage::Accepting;
      } else if (port_.activePort == 0) {
        Reply(NoDataPortReply);
        stage_ = Stage::Ended;
      } else if (!script_.intruderFrom.empty() && StartConnect(intruder_, script_.intruderFrom)) {
        stage_ = Stage::Intruding;
      } else {
        StartConnect(data_, "127.0.0.1");
        stage_ = Stage::Connecting;
      }
      break;
    case Stage::Accepting: {
      // A non-blocking accept that fails until the client connects; each failed try is retried on
      // the next call.
      data_ = UniqueFd(::accept4(port_.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (data_.Valid()) {
        // Only one data connection is taken, so the listener closes.
        port_.listener.Reset();
        Opened();
      } else if (Clock::now() >= openBy_) {
        Fail(NoDataConnectionReply);
      }
      break;
    }
    case Stage::Intruding: {
      std::string error;
      const Connect state = ConnectState(intruder_.Get(), error);
      // A connect still pending within the deadline waits. One pending past the deadline falls
      // through to the note, with "timed out" since error stays empty.
      if (state == Connect::Pending && Clock::now() < openBy_) break;
      if (state == Connect::Done) {
        const std::string_view bytes = ScriptedTransfer::IntruderData;
        // The bytes wait in the client's socket; a client that takes the intruder for the server reads them.
        ::send(intruder_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      } else {
        recorder_.error("the intruder from " + script_.intruderFrom + " could not connect: " +
                        (error.empty() ? "timed out" : error));
      }
      // Whatever became of the intruder, the real connection follows it.
      StartConnect(data_, "127.0.0.1");
      stage_ = Stage::Connecting;
      break;
    }
    case Stage::Connecting: {
      std::string error;
      // An invalid data_ means StartConnect failed, and it counts as a failed connect.
      const Connect state = data_.Valid() ? ConnectState(data_.Get(), error) : Connect::Failed;
      if (state == Connect::Done)
        Opened();
      else if (state == Connect::Failed || Clock::now() >= openBy_)
        Fail(NoDataConnectionReply);
      break;
    }
    case Stage::Delaying:
      if (Clock::now() < preliminaryAt_) break;
      // Before the late go-ahead, notes anything the client sent, or an end it sent, too soon.
      RecordEarlyArrival();
      GoAhead();
      break;
    case Stage::Moving:
      Move();
      break;
    case Stage::Holding:
      if (data_.Valid() && script_.direction == TransferScript::Direction::ToClient) {
        // What a client sends here is of no use; its end only stops the watch on the socket.
        char buffer[4096];
        const ssize_t n = ::recv(data_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        // EAGAIN and EINTR keep the watch; the client's close or an error stops it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) data_.Reset();
      }
      break;
    case Stage::AwaitingFinal:
      if (Clock::now() < finalAt_) break;
      // A final reply already sent ahead of the data, by FinalBeforeData, is not sent twice.
      if (!finalSent_) Reply(script_.final);
      stage_ = Stage::Ended;
      break;
    case Stage::Ended:
      return true;
    }
    if (stage_ == before) return false;
  }
}

// Binds to from with port 0, so the kernel picks the port, then starts a non-blocking connect to
// the active address; EINPROGRESS counts as started. Returns whether the socket is left open, and
// turns an invalid_argument from LoopbackAddress into a recorded error.
bool DataTransfer::StartConnect(UniqueFd& socket, const std::string& from) {
  sockaddr_in local;
  sockaddr_in remote;
  try {
    local = LoopbackAddress(from, 0);
    remote = LoopbackAddress(port_.activeHost, port_.activePort);
  } catch (const std::invalid_argument& e) {
    recorder_.error(std::string("cannot open a data connection: ") + e.what());
    return false;
  }
  socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid() || ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    recorder_.error("cannot bind a data socket to " + from + ": " + std::strerror(errno));
    socket.Reset();
  } else if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS) {
    // The client's refusal is its own business; only the intruder's is worth a note.
    if (&socket == &intruder_) recorder_.error("the intruder could not connect: " + std::string(std::strerror(errno)));
    socket.Reset();
  }
  return socket.Valid();
}

void DataTransfer::Opened() {
  recorder_.connected();
  // Without Nagle's delay each chunk leaves as a segment of its own.
  const int on = 1;
  ::setsockopt(data_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A delay of zero or less sends the go-ahead at once.
  if (script_.preliminaryAfter.count() > 0) {
    preliminaryAt_ = Clock::now() + script_.preliminaryAfter;
    stage_ = Stage::Delaying;
    return;
  }
  GoAhead();
}

void DataTransfer::RecordEarlyArrival() {
  char buffer[65536];
  // MSG_PEEK leaves the bytes in place for Receive. Worked: 5 waiting bytes record "5 bytes".
  // EAGAIN, when nothing came, records nothing.
  const ssize_t n = ::recv(data_.Get(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0)
    recorder_.arrivedEarly(std::to_string(n) + " bytes");
  else if (n == 0)
    recorder_.arrivedEarly("the end of the data");
  else if (errno != EAGAIN && errno != EWOULDBLOCK)
    recorder_.arrivedEarly("a reset");
}

void DataTransfer::GoAhead() {
  Reply(script_.preliminary);
  if (script_.finalBeforeData) {
    Reply(script_.final);
    finalSent_ = true;
  }
  // The first chunk is due at once.
  nextChunkAt_ = Clock::now();
  stage_ = Stage::Moving;
}

void DataTransfer::Move() {
  // A stalled upload never reads its data.
  if (script_.stall && script_.direction == TransferScript::Direction::FromClient)
    stage_ = Stage::Holding;
  else if (script_.direction == TransferScript::Direction::ToClient)
    Send();
  else
    Receive();
}

void DataTransfer::Send() {
  const auto now = Clock::now();
  if (now < nextChunkAt_) return;
  // Sends as much as the socket takes. A full socket returns, and the loop calls again once it is
  // writable; empty data completes at once.
  while (sent_ < script_.data.size()) {
    size_t count = script_.data.size() - sent_;
    // Worked: chunkBytes 100, sentInChunk_ 40 and 500 bytes left means at most 60 go now.
    if (script_.chunkBytes > 0) count = std::min(count, script_.chunkBytes - sentInChunk_);
    const ssize_t n = ::send(data_.Get(), script_.data.data() + sent_, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Fail(script_.interrupted);
      return;
    }
    sent_ += static_cast<size_t>(n);
    sentInChunk_ += static_cast<size_t>(n);
    // A finished chunk waits until now + chunkPause unless it was the last one. A partial send
    // leaves sentInChunk_ part way, and the rest of the chunk follows without a pause.
    if (script_.chunkBytes > 0 && sentInChunk_ == script_.chunkBytes) {
      sentInChunk_ = 0;
      if (sent_ < script_.data.size()) {
        nextChunkAt_ = now + script_.chunkPause;
        return;
      }
    }
  }
  DataComplete();
}

void DataTransfer::Receive() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(data_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      recorder_.received(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    // The client's close of the data connection ends the upload.
    if (n == 0) {
      DataComplete();
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    Fail(script_.interrupted);
    return;
  }
}

void DataTransfer::DataComplete() {
  // A stall keeps the data socket open and sends no final reply. Advance never leaves Holding, so
  // only Abort ends it.
  if (script_.stall) {
    stage_ = Stage::Holding;
    return;
  }
  data_.Reset();
  // With finalAfterClose zero, the same Advance call sends the final reply, since AwaitingFinal is
  // due at once.
  finalAt_ = Clock::now() + script_.finalAfterClose;
  stage_ = Stage::AwaitingFinal;
}

void DataTransfer::Fail(const std::string& reply) {
  CloseAll();
  if (!finalSent_) Reply(reply);
  stage_ = Stage::Ended;
}

void DataTransfer::Abort() {
  // begun covers every stage from the opened data connection on, including Delaying, before the
  // go-ahead is sent.
  const bool begun = stage_ == Stage::Delaying || stage_ == Stage::Moving || stage_ == Stage::Holding ||
                     stage_ == Stage::AwaitingFinal;
  CloseAll();
  // RFC 959 section 4.1.3: a transfer that was through gets its own final reply; one cut short gets 426
  // ("426 Transfer aborted"), and ABOR itself 226 either way.
  if (stage_ == Stage::AwaitingFinal && !finalSent_)
    Reply(script_.final);
  else if (begun && !finalSent_)
    Reply(script_.interrupted);
  // ABOR's own reply is always sent, even for a transfer that had already ended or never opened.
  Reply(script_.aborted);
  stage_ = Stage::Ended;
}

void DataTransfer::Reply(const std::string& text) { session_.Reply(text); }

void DataTransfer::CloseAll() {
  port_.listener.Reset();
  intruder_.Reset();
  data_.Reset();
}

// Only the current stage's socket is polled. A download paused between chunks is not polled for
// writing, so Due wakes the loop at nextChunkAt_ instead.
void DataTransfer::Watch(std::vector<pollfd>& fds) const {
  switch (stage_) {
  case Stage::Accepting:
    fds.push_back({port_.listener.Get(), POLLIN, 0});
    break;
  case Stage::Intruding:
    fds.push_back({intruder_.Get(), POLLOUT, 0});
    break;
  case Stage::Connecting:
    fds.push_back({data_.Get(), POLLOUT, 0});
    break;
  case Stage::Moving:
    if (script_.direction == TransferScript::Direction::FromClient)
      fds.push_back({data_.Get(), POLLIN, 0});
    else if (Clock::now() >= nextChunkAt_)
      fds.push_back({data_.Get(), POLLOUT, 0});
    break;
  case Stage::Holding:
    // A download that is held is polled only to see the client's close.
    if (data_.Valid() && script_.direction == TransferScript::Direction::ToClient)
      fds.push_back({data_.Get(), POLLIN, 0});
    break;
  default:
    break;
  }
}

// When Advance must run even without a socket event. Opening stages are due at their deadline so
// that they fail; max means only a socket event can move the stage.
Clock::time_point DataTransfer::Due() const {
  switch (stage_) {
  case Stage::Start:
    return Clock::now();
  case Stage::Accepting:
  case Stage::Intruding:
  case Stage::Connecting:
    return openBy_;
  case Stage::Moving:
    return script_.direction == TransferScript::Direction::ToClient && Clock::now() < nextChunkAt_
               ? nextChunkAt_
               : Clock::time_point::max();
  case Stage::Delaying:
    return preliminaryAt_;
  case Stage::AwaitingFinal:
    return finalAt_;
  default:
    return Clock::time_point::max();
  }
}

} // namespace ferrowyn::testsupport
