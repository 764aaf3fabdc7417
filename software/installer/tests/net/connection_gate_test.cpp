#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/net/ConnectionGate.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds TimeToPass() {
  const Clock::time_point start = Clock::now();
  platform::net::WaitBeforeConnecting();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The gate is one per process and opens for good, so its life is one test: never closed, held
// until its limit, held until released, and closed no more once released.
TEST(ConnectionGateTest, HoldsUntilReleasedOrItsLimitAndOnlyBeforeTheRelease) {
  EXPECT_LT(TimeToPass(), milliseconds(1000));  // never closed: no wait

  const Clock::time_point held_from = Clock::now();
  platform::net::HoldConnections(milliseconds(150));
  platform::net::WaitBeforeConnecting();
  EXPECT_GE(Clock::now() - held_from, milliseconds(150));  // nobody releases it: the limit
  EXPECT_LT(TimeToPass(), milliseconds(1000));             // opens it, and it stays open

  platform::net::HoldConnections(milliseconds(60'000));
  std::atomic<bool> released = false;
  std::jthread releaser([&] {
    std::this_thread::sleep_for(milliseconds(100));
    released = true;
    platform::net::ReleaseConnections();
  });
  EXPECT_LT(TimeToPass(), milliseconds(30'000));
  EXPECT_TRUE(released);  // the wait ended with the release, not before
  releaser.join();

  platform::net::HoldConnections(milliseconds(60'000));  // after the release: does nothing
  EXPECT_LT(TimeToPass(), milliseconds(30'000));
}

}  // namespace
