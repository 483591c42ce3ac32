/*
 * Exercises the single-threaded message loop: targets receive posted messages, timer ticks,
 * notices from watched file descriptors and posts from other threads, and ProcessMessages
 * dispatches what is pending before it returns. Recorder wraps a TMessageTarget so that each
 * delivery lands in the fixture's log as "name:msg:wparam", and the tests compare that log with
 * the order they expect. ManualTicks drives the loop's clock by hand, so timer tests advance time
 * explicitly rather than sleeping. The fixture drains the queue before and after each test so that
 * no message crosses from one test to the next.
 */
#include "platform/EventLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ManualTicks.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

using testsupport::ManualTicks;
using testsupport::PumpUntil;

// Every posted message here uses this one number. Timer ticks arrive instead as WM_TIMER, with the
// timer's id in WParam.
constexpr unsigned Msg = WM_USER + 1;

std::string Entry(const char* name, unsigned msg, uintptr_t w) {
  return std::string(name) + ":" + std::to_string(msg) + ":" + std::to_string(w);
}

// Records what its target receives as "name:msg:wparam".
class Recorder {
public:
  // The handler captures log by reference and name and extra by value, so a Recorder must not
  // outlive its log. extra runs after the entry is logged.
  Recorder(std::vector<std::string>& log, std::string name, std::function<void(TMessage&)> extra = {})
      : target_([&log, name, extra](TMessage& m) {
          log.push_back(Entry(name.c_str(), m.Msg, m.WParam));
          if (extra) extra(m);
        }) {}
  TTargetHandle Handle() const { return target_.Handle(); }

private:
  TMessageTarget target_;
};


class EventLoopTest : public ::testing::Test {
protected:
  // Drains anything an earlier test left queued.
  void SetUp() override { ProcessMessages(); }
  void TearDown() override {
    // The hooks go first: they may refer to a test's locals, which are gone by now.
    SetExceptionHandler({});
    SetForeignEventsHook({});
    ProcessMessages();
  }
  std::vector<std::string> log;
};

// The handler for p posts to a while it runs, yet "p returns" is logged before a receives 3. A
// post only queues, and the new message goes behind b's, which was already waiting.
TEST_F(EventLoopTest, PostedMessagesRunInArrivalOrderAndNeverInsideThePost) {
  Recorder a(log, "a"), b(log, "b");
  Recorder poster(log, "p", [&](TMessage&) {
    PostMessage(a.Handle(), Msg, 3, 0);
    log.push_back("p returns");
  });
  PostMessage(a.Handle(), Msg, 1, 0);
  PostMessage(poster.Handle(), Msg, 0, 0);
  PostMessage(b.Handle(), Msg, 2, 0);
  EXPECT_TRUE(log.empty());
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{Entry("a", Msg, 1), Entry("p", Msg, 0), "p returns", Entry("b", Msg, 2),
                                           Entry("a", Msg, 3)}));
}

// Each delivery posts the next one and calls ProcessMessages from inside its handler. The nested
// call dispatches that message at once, so the handlers enter 1, 2, 3 and leave in reverse.
TEST_F(EventLoopTest, NestedProcessMessagesDispatchesWhatIsPendingAtAnyDepth) {
  std::unique_ptr<Recorder> nester;
  nester = std::make_unique<Recorder>(log, "n", [&](TMessage& m) {
    if (m.WParam < 3) {
      PostMessage(nester->Handle(), Msg, m.WParam + 1, 0);
      ProcessMessages();
    }
    log.push_back("leave " + std::to_string(m.WParam));
  });
  PostMessage(nester->Handle(), Msg, 1, 0);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{Entry("n", Msg, 1), Entry("n", Msg, 2), Entry("n", Msg, 3), "leave 3",
                                           "leave 2", "leave 1"}));
}

// Destroying a target drops its queued message and its timer, and PostMessage to the stale handle
// returns false.
TEST_F(EventLoopTest, DestroyedTargetsGetNothing) {
  auto doomed = std::make_unique<Recorder>(log, "d");
  const auto handle = doomed->Handle();
  PostMessage(handle, Msg, 1, 0);
  SetTimer(handle, 1, 0);
  doomed.reset();
  EXPECT_FALSE(PostMessage(handle, Msg, 2, 0));
  ProcessMessages();
  EXPECT_TRUE(log.empty());

  // A handler may destroy its own target.
  std::unique_ptr<TMessageTarget> self;
  self = std::make_unique<TMessageTarget>([&](TMessage&) {
    self.reset();
    log.push_back("destroyed itself");
  });
  // The first delivery destroys the target. The second message was already queued but is never
  // delivered, and the handler still finishes its own body.
  PostMessage(self->Handle(), Msg, 0, 0);
  PostMessage(self->Handle(), Msg, 0, 0);
  ProcessMessages();
  EXPECT_EQ(log, std::vector<std::string>{"destroyed itself"});
}

// A due timer waits behind posted messages: at tick 1000 both are pending and the post comes
// first. Missed intervals do not each queue a tick, so being 5000 ms late gives one WM_TIMER.
// After KillTimer no timer is left, and MillisecondsToNextTimer reports -1.
TEST_F(EventLoopTest, TimerTicksComeAfterPostedMessagesCoalesceAndStop) {
  ManualTicks ticks;
  Recorder r(log, "t");
  SetTimer(r.Handle(), 7, 1000);
  ticks.now += 999;
  ProcessMessages();
  EXPECT_TRUE(log.empty());
  ticks.now += 1;
  PostMessage(r.Handle(), Msg, 0, 0);
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{Entry("t", Msg, 0), Entry("t", WM_TIMER, 7)}));
  log.clear();
  ticks.now += 5000;  // five expirations come as one tick
  ProcessMessages();
  EXPECT_EQ(log, std::vector<std::string>{Entry("t", WM_TIMER, 7)});
  log.clear();
  KillTimer(r.Handle(), 7);
  ticks.now += 5000;
  ProcessMessages();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(MillisecondsToNextTimer(), -1);
}

// An interval of 0 keeps a TTimer from ever firing. Setting the same interval again counts from
// that moment. So 119 s before the reset and 119 s after it give nothing, and the 120th second
// after it fires once.
TEST_F(EventLoopTest, TimerObjectRestartsOnIntervalChangeAndNeverFiresAtZero) {
  ManualTicks ticks;
  int fired = 0;
  TTimer timer;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(0);
  ticks.now += 10'000;
  ProcessMessages();
  EXPECT_EQ(fired, 0);
  timer.SetInterval(120'000);
  ticks.now += 119'000;
  timer.SetInterval(120'000);  // restarts the count
  ticks.now += 119'000;
  ProcessMessages();
  EXPECT_EQ(fired, 0);
  ticks.now += 1'000;
  ProcessMessages();
  EXPECT_EQ(fired, 1);
  timer.SetEnabled(false);
  ticks.now += 500'000;
  ProcessMessages();
  EXPECT_EQ(fired, 1);
}

// Message 1 throws a std::exception, and its what() text is reported. Message 2 throws an int,
// which is reported as "Unknown exception". Neither stops the loop, so after still gets its
// message.
TEST_F(EventLoopTest, AnExceptionInAHandlerIsReportedAndDispatchGoesOn) {
  std::vector<std::string> reported;
  SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });
  TMessageTarget thrower([](TMessage& m) {
    if (m.WParam == 1) throw std::runtime_error("Command failed: 500 no");
    throw 42;
  });
  Recorder after(log, "after");
  PostMessage(thrower.Handle(), Msg, 1, 0);
  PostMessage(thrower.Handle(), Msg, 2, 0);
  PostMessage(after.Handle(), Msg, 0, 0);
  ProcessMessages();
  EXPECT_EQ(reported, (std::vector<std::string>{"Command failed: 500 no", "Unknown exception"}));
  EXPECT_EQ(log, std::vector<std::string>{Entry("after", Msg, 0)});
}

TEST_F(EventLoopTest, AnotherThreadsPostWakesAWaitAndIsDispatchedInOrder) {
  Recorder r(log, "r");
  // The worker captures only the handle, not the Recorder, and uses the cross-thread post. Its two
  // messages must arrive in the order they were sent.
  std::thread worker([h = r.Handle()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageFromAnyThread(h, Msg, 1, 0);
    PostMessageFromAnyThread(h, Msg, 2, 0);
  });
  // Pumps the loop until both entries are logged, with 10'000 passed as its limit.
  PumpUntil([&] { return log.size() >= 2; }, 10'000);
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{Entry("r", Msg, 1), Entry("r", Msg, 2)}));
}

// EventLoopDescriptor lets an outer toolkit poll for pending work. It is readable while a message
// waits and stops being readable once ProcessMessages has drained the queue.
TEST_F(EventLoopTest, AnOuterToolkitSeesPendingWorkAndRunsItsEventsInsideWaits) {
  int foreign = 0;
  SetForeignEventsHook([&] { ++foreign; });
  Recorder r(log, "r");
  PostMessage(r.Handle(), Msg, 0, 0);
  pollfd descriptor{EventLoopDescriptor(), POLLIN, 0};
  // A zero timeout makes poll only check, never wait.
  EXPECT_EQ(poll(&descriptor, 1, 0), 1);
  ProcessMessages();
  EXPECT_EQ(foreign, 2);  // before every pass: the one with the message, the one that finds nothing more
  EXPECT_EQ(log.size(), 1u);
  descriptor.revents = 0;
  EXPECT_EQ(poll(&descriptor, 1, 0), 0);
}

// The descriptor's notice is queued behind the message posted before the write, not dispatched
// ahead of it.
TEST_F(EventLoopTest, WatchedDescriptorsQueueTheirNoticesInTheSameOrder) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  Recorder r(log, "r");
  WatchDescriptor(pipeFds[0], EPOLLIN, [&](uint32_t ready) {
    if (ready & EPOLLIN) PostMessage(r.Handle(), Msg, 9, 0);
    ChangeWatch(pipeFds[0], 0);  // one notice until re-armed
  });
  PostMessage(r.Handle(), Msg, 1, 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  ProcessMessages();
  // The second call finds nothing new. The callback disarmed the watch, so 9 is logged once.
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{Entry("r", Msg, 1), Entry("r", Msg, 9)}));
  Unwatch(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// An edge-triggered watch reports each change once, so a readiness left standing (unread bytes) does not
// keep the loop awake; ChangeWatch checks the descriptor again and reports what is ready now.
TEST_F(EventLoopTest, AnEdgeTriggeredWatchReportsEachArrivalOnceAndAgainWhenChanged) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int reports = 0;
  WatchDescriptor(pipeFds[0], EPOLLIN | EPOLLET, [&](uint32_t ready) { reports += (ready & EPOLLIN) != 0; });
  // True when, after a drain, the loop descriptor has nothing pending, which means the loop could
  // sleep.
  const auto sleeps = [] {
    ProcessMessages();
    pollfd loop{EventLoopDescriptor(), POLLIN, 0};
    return poll(&loop, 1, 0) == 0;
  };
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  ProcessMessages();
  EXPECT_EQ(reports, 1);
  // The x is still unread, but its edge was already reported, so the loop could sleep and reports
  // stays 1.
  EXPECT_TRUE(sleeps());
  EXPECT_EQ(reports, 1);
  // Re-arming with the same mask checks the pipe again and finds the unread x, which gives a
  // second report.
  EXPECT_TRUE(ChangeWatch(pipeFds[0], EPOLLIN | EPOLLET));
  ProcessMessages();
  EXPECT_EQ(reports, 2);
  ASSERT_EQ(write(pipeFds[1], "y", 1), 1);
  // The new byte is a new edge. The drain inside sleeps reports it, and the loop is idle again.
  EXPECT_TRUE(sleeps());
  EXPECT_EQ(reports, 3);
  Unwatch(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A socket whose every read fills the buffer posts its read notice again at once, so the queue never runs
// dry; timers and descriptors must still get their turn. The clock moves 10 ms per read.
TEST_F(EventLoopTest, AQueueThatNeverRunsDryStillLetsTimersAndDescriptorsIn) {
  ManualTicks ticks;
  int reads = 0, timerTicks = 0, readsWhenDescriptorSeen = -1;
  TTimer timer;
  timer.OnTimer = [&] { ++timerTicks; };
  // At 10 ms per read, 1000 reads take 10 s, which is room for 100 ticks of this timer.
  timer.SetInterval(100);
  std::unique_ptr<TMessageTarget> reader;
  reader = std::make_unique<TMessageTarget>([&](TMessage&) {
    ticks.now += 10;
    if (++reads < 1000) PostMessage(reader->Handle(), Msg, 0, 0);  // 10 s of reads
  });
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Records how many reads had run when the descriptor's notice got through.
  TMessageTarget input([&](TMessage&) { readsWhenDescriptorSeen = reads; });
  WatchDescriptor(pipeFds[0], EPOLLIN, [&](uint32_t) {
    ChangeWatch(pipeFds[0], 0);
    PostMessage(input.Handle(), Msg, 0, 0);
  });
  PostMessage(reader->Handle(), Msg, 0, 0);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  // Returns only once the reader stops reposting, so each check below sees the whole run.
  ProcessMessages();
  Unwatch(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(reads, 1000);
  EXPECT_GE(timerTicks, 80);  // of the 100 that 10 s hold
  EXPECT_GE(readsWhenDescriptorSeen, 0);
  // The notice must come in among the first few reads, not after all 1000 of them.
  EXPECT_LE(readsWhenDescriptorSeen, 2);
}

TEST_F(EventLoopTest, ATimerOfIntervalZeroDoesNotKeepProcessMessagesGoing) {
  ManualTicks ticks;
  // Each tick moves the clock on, so the timer is due again at every pass; a loop that kept going would
  // stop only when the clock does, after 100 ticks.
  Recorder r(log, "t", [&](TMessage&) {
    if (log.size() < 100) ticks.now += 1;
  });
  SetTimer(r.Handle(), 1, 0);
  ticks.now += 1;
  ProcessMessages();  // returns
  KillTimer(r.Handle(), 1);
  // At most one tick: ProcessMessages returned instead of chasing the clock that the handler kept
  // moving.
  EXPECT_LE(log.size(), 1u);
}

TEST_F(EventLoopTest, AWatchTheSystemRefusesIsReported) {
  // Epoll takes no regular files: such a watch would never report.
  char path[] = "/tmp/ferrowyn-watch-XXXXXX";
  // mkstemp makes a regular file. Unlinking it leaves fd open with no name behind it.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  // The refusal comes back as false with the system's errno, not as a watch that never fires.
  // ChangeWatch on the descriptor fails too, and Unwatch tolerates it.
  EXPECT_FALSE(WatchDescriptor(fd, EPOLLIN, [](uint32_t) {}));
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(ChangeWatch(fd, EPOLLIN));
  Unwatch(fd);
  close(fd);
}

// The flag only changes what QuitRequested returns. Nothing is dispatched or stopped here.
TEST_F(EventLoopTest, QuitRequestIsAFlagForWaitsToTest) {
  EXPECT_FALSE(QuitRequested());
  RequestQuit();
  EXPECT_TRUE(QuitRequested());
  ClearQuitRequest();
  EXPECT_FALSE(QuitRequested());
}

} // namespace
} // namespace ferrowyn
