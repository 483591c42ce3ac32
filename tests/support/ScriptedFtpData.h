#pragma once
// The data side of the scripted FTP server: where a data connection comes from, and one transfer over it,
// driven from the server's poll loop with non-blocking sockets.
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Sockets.h"

namespace ferrowyn::testsupport {

// How one scripted transfer goes, as ScriptedTransfer sets it.
struct TransferScript {
  enum class Direction { ToClient, FromClient };

  Direction direction = Direction::ToClient;
  // What goes to the client.
  std::string data;
  std::string preliminary;
  std::string final;
  // Non-empty: the only reply, with no data connection.
  std::string refusal;
  bool finalBeforeData = false;
  std::chrono::milliseconds finalAfterClose{0};
  std::chrono::milliseconds preliminaryAfter{0};
  // 0: one write of everything.
  size_t chunkBytes = 0;
  std::chrono::milliseconds chunkPause{0};
  bool stall = false;
  std::string interrupted;
  std::string aborted;
  // Non-empty: the address an intruder connects from before the server's own active connection.
  std::string intruderFrom;
};

// What a transfer tells the server it belongs to, on the server's thread.
struct TransferRecorder {
  // A data connection opened (the intruder's not counted).
  std::function<void()> connected;
  // Bytes that arrived over the data connection.
  std::function<void(std::string_view)> received;
  // Something that went wrong beyond what the client may cause.
  std::function<void(std::string)> error;
  // What the client had sent when a delayed preliminary reply went.
  std::function<void(std::string)> arrivedEarly;
};

// One transfer: opens the data connection (accepting on the PASV listener or connecting to the PORT address),
// gives the preliminary reply, moves the data, closes and gives the final reply, each step as far as its
// socket allows, so that the server's thread never blocks on it.
class DataTransfer {
public:
  using Clock = std::chrono::steady_clock;

  // How long opening the data connection may take before the transfer fails with 425.
  static constexpr std::chrono::milliseconds OpenTimeout{5000};

  DataTransfer(TransferScript script, DataPort port, ScriptedFtpSession& session, TransferRecorder recorder);
  DataTransfer(const DataTransfer&) = delete;
  DataTransfer& operator=(const DataTransfer&) = delete;

  // Carries the transfer on as far as it can now; whether it has ended.
  bool Advance();
  // Ends the transfer on ABOR: closes the data connection and gives the abort replies.
  void Abort();
  // The sockets the transfer waits on, with what for, added to fds.
  void Watch(std::vector<pollfd>& fds) const;
  // When the transfer must act next with no socket event; Clock::time_point::max() when never.
  Clock::time_point Due() const;

private:
  enum class Stage { Start, Accepting, Intruding, Connecting, Delaying, Moving, Holding, AwaitingFinal, Ended };

  // Starts a non-blocking connect from the address from to the PORT address; whether it is under way.
  bool StartConnect(UniqueFd& socket, const std::string& from);
  void Opened();
  // Gives the preliminary reply and starts moving the data.
  void GoAhead();
  // Records what the client sent before the preliminary reply, leaving it to be read.
  void RecordEarlyArrival();
  void Move();
  void Send();
  void Receive();
  void DataComplete();
  // The data connection failed before the data was through: the transfer ends with reply.
  void Fail(const std::string& reply);
  void Reply(const std::string& text);
  void CloseAll();

  TransferScript script_;
  DataPort port_;
  ScriptedFtpSession& session_;
  TransferRecorder recorder_;
  Stage stage_ = Stage::Start;
  UniqueFd intruder_;
  UniqueFd data_;
  Clock::time_point openBy_;
  size_t sent_ = 0;
  size_t sentInChunk_ = 0;
  Clock::time_point nextChunkAt_;
  Clock::time_point finalAt_;
  Clock::time_point preliminaryAt_;
  bool finalSent_ = false;
};

} // namespace ferrowyn::testsupport
