/*
 * Makes a FIFO and starts a shell child that blocks while opening it for writing, then checks the
 * child's /proc wait channel to tell whether that open is still pending. The constructor returns
 * only once the wait shows there, and throws if the child exits or ten seconds pass first. Release
 * opens the read end itself, collects what the writer writes up to its close and waits for it to
 * exit.
 */
#include "tests/support/WaitingFifoWriter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn::testsupport {
namespace {

constexpr std::chrono::seconds WriterWait{10};

const std::string& MadeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0)
    throw std::runtime_error("cannot make the FIFO " + path + ": " + std::strerror(errno));
  return path;
}

} // namespace

WaitingFifoWriter::WaitingFifoWriter(const std::string& path, const std::string& logPath)
    : path_(MadeFifo(path)), writer_({"/bin/sh", "-c", "printf unharmed > \"$0\"", path_}, logPath) {
  const Deadline deadline = DeadlineIn(WriterWait);
  while (!StillWaiting()) {
    if (writer_.HasExited() || std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the writer of the FIFO " + path_ + " did not come to wait in its open (" +
                               writer_.ExitDescription() + "): " + writer_.Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitingFifoWriter::StillWaiting() {
  // The kernel's name for where a FIFO's open waits for the other end; a process woken by a reader is
  // running (its wait channel is "0") from that moment on, before it has written anything.
  return !writer_.HasExited() && ReadFileBytes("/proc/" + std::to_string(writer_.Pid()) + "/wchan") == "wait_for_partner";
}

std::string WaitingFifoWriter::Release() {
  if (!StillWaiting()) return "not waiting any more, " + writer_.ExitDescription();
  const Deadline deadline = DeadlineIn(WriterWait);
  // O_NONBLOCK lets this open return at once; ReceiveToEnd then waits, by the deadline, for the
  // writer's bytes and its close.
  const UniqueFd reader(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader.Valid()) throw std::runtime_error("cannot open the FIFO " + path_ + ": " + std::strerror(errno));
  const std::string written = ReceiveToEnd(reader.Get(), deadline, "what the FIFO's writer writes");
  // This waits until the deadline at most, so a writer that has not exited is still described.
  while (!writer_.HasExited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return "wrote \"" + written + "\", " + writer_.ExitDescription();
}

} // namespace ferrowyn::testsupport
