/*
 * Checks with real threads that wait() lets work run to its end, while stop() and the destructor
 * request a stop before they join. The counters are atomic because several threads raise them at
 * once.
 */
#include "core/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace vedo {
namespace {

TEST(Background, WaitReturnsOnlyOnceEveryThreadHasEnded) {
  Background background;
  std::atomic<int> done{0}, asked_to_stop{0};
  for (int i = 0; i < 8; ++i) {
    background.start([&](std::stop_token stop) {
      // The pause makes it likely that wait() meets threads that are still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop.stop_requested()) ++asked_to_stop;
      ++done;
    });
  }
  background.wait();
  EXPECT_EQ(done.load(), 8);
  // Waiting is not stopping: the work ran to its end undisturbed.
  EXPECT_EQ(asked_to_stop.load(), 0);
  // Work that holds something move-only (a lock, a journal) runs too.
  auto owned = std::make_unique<int>(7);
  std::atomic<int> seen{0};
  background.start([owned = std::move(owned), &seen](std::stop_token) { seen = *owned; });
  background.wait();
  EXPECT_EQ(seen.load(), 7);
}

// The work ends only when asked to, so a stop() that merely joined would hang here.
TEST(Background, StopAsksEveryThreadToEndAndTheDestructorWaits) {
  std::atomic<int> stopped{0};
  {
    Background background;
    for (int i = 0; i < 3; ++i) {
      background.start([&stopped](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++stopped;
      });
    }
    background.stop();
    EXPECT_EQ(stopped.load(), 3);
    // The object can be used again after stop(): the new thread has a fresh token. Only the
    // destructor ends it, which makes 3 + 1 = 4.
    background.start([&stopped](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++stopped;
    });
  }
  EXPECT_EQ(stopped.load(), 4);
}

}  // namespace
}  // namespace vedo
