#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "core/ids.h"
#include "wait_until.h"

namespace {

constexpr std::size_t worker_stack = core::WORKER_STACK_SIZE;

struct flag_arg {
  std::atomic<int> value{0};
};

void set_after_delay(void* p) {
  plat::sleep_ms(50);
  static_cast<flag_arg*>(p)->value = 42;
}

TEST(Thread, JoinWaitsForTheBodyToReturn) {
  flag_arg arg;
  unsigned err = 1;
  plat::thread* t = plat::thread_start(set_after_delay, &arg, worker_stack, err);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(err, 0u);
  plat::thread_join(t);
  EXPECT_EQ(arg.value, 42);
}

// Touches about 512 KB of stack, far more than the number the workers are
// started with: on Windows that number is the first commit of a stack that
// grows to the image's reserve, and POSIX threads get at least as much. The
// receiver and the sound thread (the sound server's client below it) live
// on such stacks.
int use_stack(int depth) {
  volatile char frame[4096];
  for (std::size_t i = 0; i < sizeof frame; i += 64) frame[i] = static_cast<char>(depth + i);
  return depth == 0 ? frame[64] : use_stack(depth - 1) + frame[depth % 64 * 64];
}

void deep_body(void* p) { static_cast<flag_arg*>(p)->value = use_stack(128) != 0 ? 1 : 2; }

TEST(Thread, WorkerStackHoldsHalfAMegabyte) {
  flag_arg arg;
  unsigned err;
  plat::thread* t = plat::thread_start(deep_body, &arg, worker_stack, err);
  ASSERT_NE(t, nullptr);
  plat::thread_join(t);
  EXPECT_NE(arg.value, 0);
}

void noop(void*) {}

TEST(Thread, ImpossibleStackSizeFailsWithSystemCode) {
  unsigned err = 0;
  EXPECT_EQ(plat::thread_start(noop, nullptr, SIZE_MAX / 2, err), nullptr);
  EXPECT_NE(err, 0u);
}

struct waiter_arg {
  plat::event* stop;
  std::atomic<bool> waiting{false}, woke{false};
};

void wait_for_stop(void* p) {
  waiter_arg* a = static_cast<waiter_arg*>(p);
  a->waiting = true;
  a->woke = plat::event_wait(a->stop, -1);
}

TEST(Thread, WaitingWorkerStopsWhenWokenAndJoined) {
  unsigned err;
  plat::event* stop = plat::event_create("", err);
  ASSERT_NE(stop, nullptr);
  waiter_arg a1{stop}, a2{stop};
  plat::thread* t1 = plat::thread_start(wait_for_stop, &a1, worker_stack, err);
  plat::thread* t2 = plat::thread_start(wait_for_stop, &a2, worker_stack, err);
  ASSERT_TRUE(t1 && t2);
  ASSERT_TRUE(test::wait_until([&] { return a1.waiting && a2.waiting; }));
  EXPECT_FALSE(a1.woke);
  EXPECT_FALSE(a2.woke);
  // One set releases every waiter: the event stays signalled until reset.
  plat::event_set(stop);
  plat::thread_join(t1);
  plat::thread_join(t2);
  EXPECT_TRUE(a1.woke);
  EXPECT_TRUE(a2.woke);
  plat::event_close(stop);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  unsigned err = 1;
  plat::event* e = plat::event_create("", err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(err, 0u);
  EXPECT_FALSE(plat::event_wait(e, 0));
  plat::event_set(e);
  EXPECT_TRUE(plat::event_wait(e, 0));
  EXPECT_TRUE(plat::event_wait(e, 10));
  plat::event_reset(e);
  EXPECT_FALSE(plat::event_wait(e, 0));
  plat::event_close(e);
}

TEST(Event, TimedWaitDoesNotReturnEarly) {
  unsigned err;
  plat::event* e = plat::event_create("MervokTestEvent", err);
  ASSERT_NE(e, nullptr);
  std::uint64_t start = plat::monotonic_ms();
  EXPECT_FALSE(plat::event_wait(e, 100));
  // Allow for a coarse system tick.
  EXPECT_GE(plat::monotonic_ms() - start, 80u);
  plat::event_close(e);
}

TEST(Time, MonotonicClockAdvancesWithSleep) {
  std::uint64_t a = plat::monotonic_ms();
  plat::sleep_ms(60);
  std::uint64_t b = plat::monotonic_ms();
  EXPECT_GE(b - a, 40u);
}

TEST(Time, LocalTimeAgreesWithTheCLibrary) {
  std::time_t before = std::time(nullptr);
  plat::local_time t = plat::now_local();
  std::tm c = *std::localtime(&before);
  EXPECT_EQ(t.year, c.tm_year + 1900);
  EXPECT_EQ(t.month, c.tm_mon + 1);
  EXPECT_EQ(t.day, c.tm_mday);
  // The clock may have ticked in between.
  int seconds = (t.hour * 60 + t.minute) * 60 + t.second;
  int expected = (c.tm_hour * 60 + c.tm_min) * 60 + c.tm_sec;
  EXPECT_TRUE(seconds - expected >= 0 && seconds - expected <= 2) << seconds << " vs " << expected;
}

}  // namespace
