#include <gtest/gtest.h>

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

  platform::net::HoldConnections(milliseconds(150));
  EXPECT_GE(TimeToPass(), milliseconds(140));   // nobody releases it: the limit opens it
  EXPECT_LT(TimeToPass(), milliseconds(1000));  // and it stays open

  platform::net::HoldConnections(milliseconds(60'000));
  std::jthread releaser([] {
    std::this_thread::sleep_for(milliseconds(100));
    platform::net::ReleaseConnections();
  });
  const milliseconds held = TimeToPass();
  EXPECT_GE(held, milliseconds(90));
  EXPECT_LT(held, milliseconds(30'000));
  releaser.join();

  platform::net::HoldConnections(milliseconds(60'000));  // after the release: does nothing
  EXPECT_LT(TimeToPass(), milliseconds(30'000));
}

}  // namespace
