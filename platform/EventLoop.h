#pragma once
// The program's one-thread message loop: message targets in place of hidden windows, posted messages,
// timers and descriptor watches, dispatched in arrival order by ProcessMessages at any nesting depth.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace ferrowyn {

// Message numbers the layer itself produces or reserves.
constexpr unsigned WM_TIMER = 0x113;
constexpr unsigned WM_USER = 0x400;

// Identifies a message target; never reused, 0 is no target.
using TTargetHandle = uint64_t;

// One message as a target's handler sees it; the handler may set Result.
struct TMessage {
  unsigned Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// A receiver of messages, owned by a component. Destroying it discards its pending messages and timers:
// nothing is ever dispatched to a destroyed target.
class TMessageTarget {
public:
  using Handler = std::function<void(TMessage&)>;
  explicit TMessageTarget(Handler handler);
  ~TMessageTarget();
  TMessageTarget(const TMessageTarget&) = delete;
  TMessageTarget& operator=(const TMessageTarget&) = delete;

  TTargetHandle Handle() const { return handle_; }

private:
  TTargetHandle handle_;
};

// Queues a message for Target behind everything pending; never dispatched inside the call.
// False when the target does not exist.
bool PostMessage(TTargetHandle target, unsigned msg, uintptr_t wParam, intptr_t lParam);
// Hands a message to Target's handler at once, inside the caller's dispatch; false when the target does not exist.
bool SendMessage(TTargetHandle target, TMessage& message);
// The same from any thread (a worker's completion); it wakes a loop that is waiting.
void PostMessageFromAnyThread(TTargetHandle target, unsigned msg, uintptr_t wParam, intptr_t lParam);

// Starts or restarts timer Id of Target: WM_TIMER with WParam = Id every Interval ms (0 counts as 1). A due
// tick comes after the messages pending when it fell due, and expirations that pile up come as one tick.
void SetTimer(TTargetHandle target, unsigned id, unsigned intervalMs);
// Stops the timer; no tick of it is dispatched afterwards.
void KillTimer(TTargetHandle target, unsigned id);

// Dispatches everything pending, including what is posted meanwhile and due timer ticks, then returns; each
// timer ticks at most once per call. Descriptors, timers and the toolkit's own events are looked at between
// every pass through the queue, so a queue that keeps filling cannot starve them. Re-entrant at any depth.
void ProcessMessages();
// Blocks until something is pending, a timer is due or MaxMs have passed; dispatches nothing.
void WaitForEvents(unsigned maxMs);
// Sleeps without dispatching.
void Sleep(unsigned ms);

// Monotonic milliseconds; timers run on it.
uint64_t GetTickCount();
// Replaces the tick source (tests drive timers by hand); an empty function restores the real one.
void SetTickSource(std::function<uint64_t()> source);

// A request to end the program, which waits and loops test to give up.
void RequestQuit();
bool QuitRequested();
void ClearQuitRequest();

// Receives the message of any exception that escapes a dispatched handler; dispatch then goes on.
// By default the message is written to standard error.
void SetExceptionHandler(std::function<void(const std::string& message)> handler);
// Shows an exception's message as the handler above does, for code that catches one itself.
void ReportException(const std::string& message);
// Runs Call; an exception it lets escape goes to ReportException and the caller goes on.
template <typename Call>
void RunGuarded(Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    ReportException(e.what());
  } catch (...) {
    ReportException("Unknown exception");
  }
}
// Called by every ProcessMessages so that a GUI toolkit's own pending events are handled inside waits too.
void SetForeignEventsHook(std::function<void()> hook);

// For running the loop under another toolkit's loop: a descriptor that is readable while something is
// pending, and the milliseconds until the next timer is due (-1 without timers).
int EventLoopDescriptor();
int MillisecondsToNextTimer();

// Descriptor watches for the socket layer: OnReady runs from the loop (outside any dispatch) with the
// epoll events that are ready; it may only queue messages. Events are EPOLLIN, EPOLLOUT, ... flags;
// ChangeWatch always checks the descriptor again: a one-shot watch (EPOLLONESHOT) is re-armed, and an
// edge-triggered one (EPOLLET) reports once more a readiness that has lasted. Both are false (errno set)
// when the system refused the watch: nothing will be reported for the descriptor then.
bool WatchDescriptor(int fd, uint32_t events, std::function<void(uint32_t ready)> onReady);
bool ChangeWatch(int fd, uint32_t events);
void Unwatch(int fd);

// A timer object: while Enabled and Interval > 0 it calls OnTimer every Interval ms. Setting the interval
// or enabling restarts the count; an interval of 0 never fires.
class TTimer {
public:
  TTimer();
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned intervalMs);

  std::function<void()> OnTimer;

private:
  void Update();

  TMessageTarget target_;
  bool enabled_ = true;
  unsigned interval_ = 1000;
};

} // namespace ferrowyn
