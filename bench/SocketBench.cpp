// One data connection's worth of bytes (256 MiB) over loopback through the program's sockets and message
// loop, beside a plain blocking copy of the same size (two threads). Upload and download have a plain peer
// on another thread, as a server would be; "both ends on the loop" runs sender and receiver on the loop's
// one thread. Every run's byte count is checked at the receiving end. CPU is the whole process's (both
// ends, for every contender). Turns alternate within each round.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/Bench.h"
#include "engine/FTPSock.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

constexpr int Rounds = 7;
constexpr int64_t TransferBytes = 256LL << 20;
constexpr int32_t Block = 32 * 1024;
// How long one transfer through the message loop may take before the run fails.
constexpr unsigned TransferLimitMs = 120'000;

int32_t NextBlock(int64_t moved) { return static_cast<int32_t>(std::min<int64_t>(Block, TransferBytes - moved)); }

// A listening socket on 127.0.0.1 with a port of its own.
struct PlainListener {
  PlainListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    listen(fd, 2);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~PlainListener() { close(fd); }
  uint16_t Port() const { return ntohs(address.sin_port); }
  int fd;
  sockaddr_in address{};
};

// A plain blocking peer on its own thread, as a server would be: it sends TransferBytes, or receives until
// the other end closes; Moved() is what it moved.
class PlainPeer {
public:
  explicit PlainPeer(bool sends) {
    thread_ = std::thread([this, sends] {
      const int peer = accept(listener_.fd, nullptr, nullptr);
      std::vector<char> buffer(Block, 'p');
      for (;;) {
        if (sends && moved_ >= TransferBytes) break;
        const ssize_t count = sends ? send(peer, buffer.data(), static_cast<size_t>(NextBlock(moved_)), 0)
                                    : recv(peer, buffer.data(), buffer.size(), 0);
        if (count <= 0) break;
        moved_ += count;
      }
      close(peer);
    });
  }
  ~PlainPeer() { Moved(); }
  uint16_t Port() const { return listener_.Port(); }
  int64_t Moved() {
    if (thread_.joinable()) thread_.join();
    return moved_;
  }

private:
  PlainListener listener_;
  int64_t moved_ = 0;
  std::thread thread_;
};

// An upload: the program's socket sends, driven by write notices, to a plain receiver.
bool UploadThroughTheLoop() {
  std::vector<char> block(Block, 'u');
  PlainPeer receiver(false);
  TMSocket sender;
  int64_t sent = 0;
  bool closed = false;
  sender.ReportWouldBlock = true;
  sender.OnWrite = [&](TMSocket* s) {
    while (sent < TransferBytes) {
      const int32_t count = s->Send(block.data(), NextBlock(sent));
      if (count == 0) return;  // would block: the next write notice goes on
      sent += count;
    }
    s->Close();
  };
  sender.OnDisconnect = [&](TMSocket*) { closed = true; };
  sender.SetSockAddress("127.0.0.1");
  sender.SetSockPort(receiver.Port());
  sender.CreateSocket();
  sender.Connect();
  return testsupport::PumpUntil([&] { return closed; }, TransferLimitMs) && receiver.Moved() == TransferBytes;
}

// A download: the program's socket receives, driven by read notices, from a plain sender.
bool DownloadThroughTheLoop() {
  std::vector<char> sink(Block);
  PlainPeer sender(true);
  TMSocket receiver;
  int64_t received = 0;
  bool closed = false;
  receiver.OnRead = [&](TMSocket* s) { received += s->Receive(sink.data(), Block); };
  receiver.OnDisconnect = [&](TMSocket*) { closed = true; };
  receiver.SetSockAddress("127.0.0.1");
  receiver.SetSockPort(sender.Port());
  receiver.CreateSocket();
  receiver.Connect();
  return testsupport::PumpUntil([&] { return closed; }, TransferLimitMs) && received == TransferBytes &&
         sender.Moved() == TransferBytes;
}

// Sender and receiver both on the loop's one thread.
bool BothEndsOnTheLoop() {
  std::vector<char> block(Block, 'b'), sink(Block);
  TMSocket listener, sender, receiver;
  listener.SetSockAddress("127.0.0.1");
  listener.SetSockPort(0);
  listener.CreateSocket();
  listener.Listen();
  listener.OnAccept = [&](TMSocket* s) { receiver.Accept(*s); };
  int64_t sent = 0, received = 0;
  sender.ReportWouldBlock = true;
  sender.OnWrite = [&](TMSocket* s) {
    while (sent < TransferBytes) {
      const int32_t count = s->Send(block.data(), NextBlock(sent));
      if (count == 0) return;
      sent += count;
    }
  };
  receiver.OnRead = [&](TMSocket* s) { received += s->Receive(sink.data(), Block); };
  sender.SetSockAddress("127.0.0.1");
  sender.SetSockPort(listener.GetLocalPort());
  sender.CreateSocket();
  sender.Connect();
  return testsupport::PumpUntil([&] { return received >= TransferBytes; }, TransferLimitMs) &&
         received == TransferBytes;
}

bool PlainBlockingCopy() {
  std::vector<char> block(Block, 'b'), sink(Block);
  PlainListener listener;
  std::thread writer([&] {
    const int out = socket(AF_INET, SOCK_STREAM, 0);
    connect(out, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address);
    for (int64_t sent = 0; sent < TransferBytes;) {
      const ssize_t count = send(out, block.data(), static_cast<size_t>(NextBlock(sent)), 0);
      if (count <= 0) break;
      sent += count;
    }
    close(out);
  });
  const int in = accept(listener.fd, nullptr, nullptr);
  int64_t received = 0;
  for (ssize_t count; (count = recv(in, sink.data(), sink.size(), 0)) > 0;) received += count;
  writer.join();
  close(in);
  return received == TransferBytes;
}

int Run() {
  bench::Rounds rounds;
  const std::string plain = "plain blocking copy";
  const std::vector<std::pair<std::string, bool (*)()>> contenders = {
      {"upload through the loop", UploadThroughTheLoop},
      {"download through the loop", DownloadThroughTheLoop},
      {"both ends on the loop", BothEndsOnTheLoop},
      {plain, PlainBlockingCopy},
  };
  std::vector<std::function<void()>> runs;
  for (const auto& [name, transfer] : contenders) {
    rounds.SetBytes(name, TransferBytes);
    if (name != plain) rounds.Pair(name, plain);
    runs.push_back([&rounds, name, transfer] { rounds.Record(name, bench::TimeInProcess(transfer)); });
  }
  std::printf("socket_bench: 256 MiB over loopback in this process, %d rounds\n", Rounds);
  bench::Interleave(Rounds, runs);
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
