// One data connection's worth of bytes over loopback through the program's sockets and message loop,
// beside a plain blocking copy of the same size (two threads). Upload and download have a plain peer on
// another thread, as a server would be; "ThroughTheMessageLoop" runs both ends on the loop's one thread.
// bytes_per_second is the throughput; CPU is the whole process's.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "engine/FTPSock.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

constexpr int64_t TransferBytes = 256LL << 20;
constexpr int32_t Block = 32 * 1024;
// How long one transfer through the message loop may take before the run fails.
constexpr unsigned TransferLimitMs = 120'000;

void BM_ThroughTheMessageLoop(benchmark::State& state) {
  std::vector<char> block(Block, 'b'), sink(Block);
  for (auto _ : state) {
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
        const int32_t count = s->Send(block.data(), static_cast<int32_t>(std::min<int64_t>(Block, TransferBytes - sent)));
        if (count == 0) return;  // would block: the next write notice goes on
        sent += count;
      }
    };
    receiver.OnRead = [&](TMSocket* s) { received += s->Receive(sink.data(), Block); };
    sender.SetSockAddress("127.0.0.1");
    sender.SetSockPort(listener.GetLocalPort());
    sender.CreateSocket();
    sender.Connect();
    if (!testsupport::PumpUntil([&] { return received >= TransferBytes; }, TransferLimitMs)) {
      state.SkipWithError("the transfer did not end within the limit");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * TransferBytes);
}

// A plain blocking peer on its own thread, as a server would be: it sends or receives TransferBytes.
class PlainPeer {
public:
  explicit PlainPeer(bool sends) : sends_(sends) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    bind(listener_, reinterpret_cast<sockaddr*>(&address_), length);
    listen(listener_, 2);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      std::vector<char> buffer(Block, 'p');
      for (int64_t moved = 0; moved < TransferBytes;) {
        const ssize_t count = sends_ ? send(peer, buffer.data(), static_cast<size_t>(std::min<int64_t>(Block, TransferBytes - moved)), 0)
                                     : recv(peer, buffer.data(), buffer.size(), 0);
        if (count <= 0) break;
        moved += count;
      }
      close(peer);
    });
  }
  ~PlainPeer() {
    thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return ntohs(address_.sin_port); }

private:
  bool sends_;
  int listener_;
  sockaddr_in address_{};
  std::thread thread_;
};

// An upload: the program's socket sends, driven by write notices, to a plain receiver.
void BM_UploadThroughTheMessageLoop(benchmark::State& state) {
  std::vector<char> block(Block, 'u');
  for (auto _ : state) {
    PlainPeer receiver(false);
    TMSocket sender;
    int64_t sent = 0;
    bool closed = false;
    sender.ReportWouldBlock = true;
    sender.OnWrite = [&](TMSocket* s) {
      while (sent < TransferBytes) {
        const int32_t count = s->Send(block.data(), static_cast<int32_t>(std::min<int64_t>(Block, TransferBytes - sent)));
        if (count == 0) return;
        sent += count;
      }
      s->Close();
    };
    sender.OnDisconnect = [&](TMSocket*) { closed = true; };
    sender.SetSockAddress("127.0.0.1");
    sender.SetSockPort(receiver.Port());
    sender.CreateSocket();
    sender.Connect();
    if (!testsupport::PumpUntil([&] { return closed; }, TransferLimitMs)) {
      state.SkipWithError("the upload did not end within the limit");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * TransferBytes);
}

// A download: the program's socket receives, driven by read notices, from a plain sender.
void BM_DownloadThroughTheMessageLoop(benchmark::State& state) {
  std::vector<char> sink(Block);
  for (auto _ : state) {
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
    if (!testsupport::PumpUntil([&] { return closed; }, TransferLimitMs)) {
      state.SkipWithError("the download did not end within the limit");
      break;
    }
    if (received != TransferBytes) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(state.iterations() * TransferBytes);
}

void BM_PlainBlockingCopy(benchmark::State& state) {
  std::vector<char> block(Block, 'b'), sink(Block);
  for (auto _ : state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener, 2);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread writer([&] {
      const int out = socket(AF_INET, SOCK_STREAM, 0);
      connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address);
      for (int64_t sent = 0; sent < TransferBytes;) {
        const ssize_t count = send(out, block.data(), static_cast<size_t>(std::min<int64_t>(Block, TransferBytes - sent)), 0);
        if (count <= 0) break;
        sent += count;
      }
      close(out);
    });
    const int in = accept(listener, nullptr, nullptr);
    for (int64_t received = 0; received < TransferBytes;) {
      const ssize_t count = recv(in, sink.data(), sink.size(), 0);
      if (count <= 0) break;
      received += count;
    }
    writer.join();
    close(in);
    close(listener);
  }
  state.SetBytesProcessed(state.iterations() * TransferBytes);
}

BENCHMARK(BM_UploadThroughTheMessageLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DownloadThroughTheMessageLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ThroughTheMessageLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlainBlockingCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace
} // namespace ferrowyn
