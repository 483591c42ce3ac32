#pragma once
// A FIFO with a writer waiting on it: a process blocked in opening it for writing, as a program waits that
// hands its output to whoever reads it. Tells whether anything opened the FIFO before the test let it go.
#include <string>

#include "tests/support/ChildProcess.h"

namespace ferrowyn::testsupport {

class WaitingFifoWriter {
public:
  // Makes a FIFO at Path and starts the writer (its output goes to LogPath); returns once it waits in its
  // open. Throws when it does not within ten seconds.
  WaitingFifoWriter(const std::string& path, const std::string& logPath);

  // Whether the writer still waits in its open: nothing has opened the FIFO for reading, and it is alive.
  bool StillWaiting();
  // Opens the FIFO for reading, which lets the writer go, takes what it writes and reaps it, within ten
  // seconds: "wrote \"unharmed\", exit status 0" when nothing had harmed it.
  std::string Release();

private:
  std::string path_;
  ChildProcess writer_;
};

} // namespace ferrowyn::testsupport
