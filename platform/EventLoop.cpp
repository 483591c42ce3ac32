#include "platform/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ferrowyn {

namespace {

struct Posted {
  TTargetHandle target;
  TMessage message;
};

struct Timer {
  unsigned interval;
  uint64_t due;
};

class Loop {
public:
  Loop() {
    // Without these there is no loop: nothing would ever be reported.
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create the message loop");
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create the message loop");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0)
      throw std::system_error(errno, std::generic_category(), "Cannot create the message loop");
  }

  // Shared so that a handler that destroys its own target finishes on a live copy.
  std::unordered_map<TTargetHandle, std::shared_ptr<TMessageTarget::Handler>> targets;
  TTargetHandle lastHandle = 0;
  std::deque<Posted> queue;
  std::map<std::pair<TTargetHandle, unsigned>, Timer> timers;
  std::unordered_map<int, std::function<void(uint32_t)>> watches;  // by descriptor
  std::mutex inboxMutex;
  std::vector<Posted> inbox;  // from other threads
  std::function<uint64_t()> tickSource;
  std::function<void(const std::string&)> exceptionHandler;
  std::function<void()> foreignEvents;
  bool quit = false;
  int dispatching = 0;  // depth of ProcessMessages calls under way
  int epoll_;
  int wake_;

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }

  void Push(Posted posted) {
    // Outside a dispatch, a toolkit watching EventLoopDescriptor() must learn there is work; inside one,
    // the running ProcessMessages takes it before returning.
    if (queue.empty() && dispatching == 0) Wake();
    queue.push_back(std::move(posted));
  }

  // Moves whatever became ready (descriptors, other threads' posts) into the queue, waiting at most TimeoutMs.
  void Collect(int timeoutMs) {
    epoll_event events[32];
    const int count = epoll_wait(epoll_, events, 32, timeoutMs);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        uint64_t ignored;
        [[maybe_unused]] const auto read_ = read(wake_, &ignored, sizeof ignored);
        continue;
      }
      const auto watch = watches.find(fd);
      if (watch == watches.end()) continue;
      const auto onReady = watch->second;  // the callback may unwatch its own descriptor
      RunGuarded([&] { onReady(events[i].events); });
    }
    std::vector<Posted> arrived;
    {
      std::lock_guard lock(inboxMutex);
      arrived.swap(inbox);
    }
    for (auto& posted : arrived) queue.push_back(std::move(posted));
  }

  // The ticks of the timers due now, each timer's count restarted: one tick per timer however many
  // expirations piled up.
  std::vector<std::pair<TTargetHandle, unsigned>> DueTimers() {
    std::vector<std::pair<TTargetHandle, unsigned>> due;
    const uint64_t now = GetTickCount();
    for (auto& [key, timer] : timers)
      if (timer.due <= now) {
        timer.due = now + timer.interval;
        due.push_back(key);
      }
    return due;
  }

  void Dispatch(Posted& posted) {
    const auto target = targets.find(posted.target);
    if (target == targets.end()) return;
    const auto handler = target->second;
    RunGuarded([&] { (*handler)(posted.message); });
  }

  void Report(const std::string& message) {
    if (exceptionHandler)
      exceptionHandler(message);
    else
      std::fprintf(stderr, "%s\n", message.c_str());
  }
};

// Never destroyed: targets of static objects and late worker threads may still reach it at exit.
Loop& TheLoop() {
  static Loop& loop = *new Loop;
  return loop;
}

uint64_t RealTickCount() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TMessageTarget::TMessageTarget(Handler handler) {
  auto& loop = TheLoop();
  handle_ = ++loop.lastHandle;
  loop.targets.emplace(handle_, std::make_shared<Handler>(std::move(handler)));
}

TMessageTarget::~TMessageTarget() {
  auto& loop = TheLoop();
  loop.targets.erase(handle_);
  std::erase_if(loop.timers, [this](const auto& entry) { return entry.first.first == handle_; });
}

bool PostMessage(TTargetHandle target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
  auto& loop = TheLoop();
  if (!loop.targets.contains(target)) return false;
  loop.Push({target, {msg, wParam, lParam, 0}});
  return true;
}

bool SendMessage(TTargetHandle target, TMessage& message) {
  auto& loop = TheLoop();
  const auto found = loop.targets.find(target);
  if (found == loop.targets.end()) return false;
  const auto handler = found->second;
  (*handler)(message);
  return true;
}

void PostMessageFromAnyThread(TTargetHandle target, unsigned msg, uintptr_t wParam, intptr_t lParam) {
  auto& loop = TheLoop();
  {
    std::lock_guard lock(loop.inboxMutex);
    loop.inbox.push_back({target, {msg, wParam, lParam, 0}});
  }
  loop.Wake();
}

void SetTimer(TTargetHandle target, unsigned id, unsigned intervalMs) {
  // An interval of 0 would be due at every look: it counts as 1 ms.
  intervalMs = std::max(intervalMs, 1u);
  TheLoop().timers[{target, id}] = {intervalMs, GetTickCount() + intervalMs};
}

void KillTimer(TTargetHandle target, unsigned id) { TheLoop().timers.erase({target, id}); }

void ProcessMessages() {
  auto& loop = TheLoop();
  ++loop.dispatching;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{loop.dispatching};
  // Pass by pass: each pass takes what became ready (the toolkit's own events, descriptors, other threads'
  // posts) and the timers due, then dispatches the messages queued at its start, then those ticks. A queue
  // that never runs dry (a socket whose every read fills the buffer) so cannot starve timers or input, and
  // posted messages stay first in, first out.
  for (;;) {
    if (loop.foreignEvents) RunGuarded(loop.foreignEvents);
    loop.Collect(0);
    const size_t queued = loop.queue.size();
    const auto ticks = loop.DueTimers();
    if (queued == 0 && ticks.empty()) return;
    for (size_t left = queued; left > 0 && !loop.queue.empty(); --left) {
      Posted next = std::move(loop.queue.front());
      loop.queue.pop_front();
      loop.Dispatch(next);
    }
    for (const auto& [target, id] : ticks) {
      if (!loop.timers.contains({target, id})) continue;  // killed meanwhile
      Posted tick{target, {WM_TIMER, id, 0, 0}};
      loop.Dispatch(tick);
    }
    // A pass of ticks alone ends the call: timers that are always due cannot keep it going.
    if (queued == 0 && loop.queue.empty()) return;
  }
}

void WaitForEvents(unsigned maxMs) {
  auto& loop = TheLoop();
  if (!loop.queue.empty()) return;
  const int untilTimer = MillisecondsToNextTimer();
  const int timeout = untilTimer >= 0 && static_cast<unsigned>(untilTimer) < maxMs ? untilTimer : static_cast<int>(maxMs);
  loop.Collect(timeout);
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t GetTickCount() {
  const auto& source = TheLoop().tickSource;
  return source ? source() : RealTickCount();
}

void SetTickSource(std::function<uint64_t()> source) { TheLoop().tickSource = std::move(source); }

void RequestQuit() { TheLoop().quit = true; }
bool QuitRequested() { return TheLoop().quit; }
void ClearQuitRequest() { TheLoop().quit = false; }

void ReportException(const std::string& message) { TheLoop().Report(message); }

void SetExceptionHandler(std::function<void(const std::string&)> handler) {
  TheLoop().exceptionHandler = std::move(handler);
}

void SetForeignEventsHook(std::function<void()> hook) { TheLoop().foreignEvents = std::move(hook); }

int EventLoopDescriptor() { return TheLoop().epoll_; }

int MillisecondsToNextTimer() {
  const auto& timers = TheLoop().timers;
  if (timers.empty()) return -1;
  const uint64_t now = GetTickCount();
  uint64_t earliest = UINT64_MAX;
  for (const auto& [key, timer] : timers) earliest = std::min(earliest, timer.due);
  return earliest <= now ? 0 : static_cast<int>(std::min<uint64_t>(earliest - now, INT32_MAX));
}

bool WatchDescriptor(int fd, uint32_t events, std::function<void(uint32_t)> onReady) {
  auto& loop = TheLoop();
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (epoll_ctl(loop.epoll_, EPOLL_CTL_ADD, fd, &event) != 0 &&
      (errno != EEXIST || epoll_ctl(loop.epoll_, EPOLL_CTL_MOD, fd, &event) != 0)) {
    const int error = errno;
    loop.watches.erase(fd);
    errno = error;
    return false;
  }
  loop.watches[fd] = std::move(onReady);
  return true;
}

bool ChangeWatch(int fd, uint32_t events) {
  auto& loop = TheLoop();
  if (!loop.watches.contains(fd)) {
    errno = ENOENT;
    return false;
  }
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(loop.epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Unwatch(int fd) {
  auto& loop = TheLoop();
  if (loop.watches.erase(fd)) epoll_ctl(loop.epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

TTimer::TTimer() : target_([this](TMessage& message) {
  if (message.Msg == WM_TIMER && OnTimer) OnTimer();
}) {
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Update();
}

void TTimer::SetInterval(unsigned intervalMs) {
  interval_ = intervalMs;
  Update();
}

void TTimer::Update() {
  if (enabled_ && interval_ > 0)
    SetTimer(target_.Handle(), 1, interval_);
  else
    KillTimer(target_.Handle(), 1);
}

} // namespace ferrowyn
