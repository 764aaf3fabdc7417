#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "progress/DebugProgressBar.h"
#include "progress/ProgressBar.h"
#include "progress/ProgressBarHolder.h"

// The constructor corrects step count, total and current.
TEST(ProgressBar, ConstructorCorrections) {
  struct Case {
    std::uint64_t total, current;
    std::uint16_t steps;
    std::uint64_t want_total, want_current;
    std::uint16_t want_steps;
  };
  const Case cases[] = {
      {100, 0, 2, 100, 0, 2}, {0, 5, 2, 1, 1, 2},    {10, 20, 2, 10, 10, 2},
      {10, 0, 0, 10, 0, 1},   {10, 0, 51, 10, 0, 1}, {10, 0, 50, 10, 0, 50},
  };
  for (const Case& c : cases) {
    ProgressBar bar(c.total, c.current, c.steps);
    EXPECT_EQ(bar.GetTotal(), c.want_total);
    EXPECT_EQ(bar.GetCurrent(), c.want_current);
    EXPECT_EQ(bar.GetStepCount(), c.want_steps);
    EXPECT_EQ(bar.GetStep(), 1);
  }
}

// Setters keep current within total (but SetTotal never touches current), and percent weighs
// every step the same.
TEST(ProgressBar, SettersAndPercent) {
  ProgressBar bar(100, 0, 2);
  bar.SetTotal(0);
  EXPECT_EQ(bar.GetTotal(), 1u);
  bar.SetCurrent(5);
  EXPECT_EQ(bar.GetCurrent(), 1u);
  EXPECT_DOUBLE_EQ(bar.GetPercent(), 50.0);

  bar.SetTotal(200);
  EXPECT_EQ(bar.GetCurrent(), 1u);
  bar.SetCurrent(50);
  EXPECT_DOUBLE_EQ(bar.GetPercent(), 12.5);
  bar.SetTotal(10);  // current 50 now above total: left alone
  EXPECT_EQ(bar.GetCurrent(), 50u);
  bar.SetTotal(200);
  bar.Advance(25);
  EXPECT_EQ(bar.GetCurrent(), 75u);

  bar.NextStep();
  EXPECT_EQ(bar.GetStep(), 2);
  EXPECT_EQ(bar.GetCurrent(), 0u);
  EXPECT_DOUBLE_EQ(bar.GetPercent(), 50.0);
  bar.SetCurrent(200);
  EXPECT_DOUBLE_EQ(bar.GetPercent(), 100.0);
  bar.NextStep();  // last step: nothing changes
  EXPECT_EQ(bar.GetStep(), 2);
  EXPECT_EQ(bar.GetCurrent(), 200u);
}

// CopyFrom takes the other's values as they are, without the constructor's corrections.
TEST(ProgressBar, CopyFromTakesValuesUncorrected) {
  ProgressBar source(8, 3, 2);
  source.NextStep();
  source.SetCurrent(6);
  ProgressBar copy(100, 0, 7);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetStepCount(), 2);
  EXPECT_EQ(copy.GetStep(), 2);
  EXPECT_EQ(copy.GetTotal(), 8u);
  EXPECT_EQ(copy.GetCurrent(), 6u);
  EXPECT_DOUBLE_EQ(copy.GetPercent(), source.GetPercent());
}

// Every SetCurrent writes the percentage as one line on standard error.
TEST(DebugProgressBar, WritesPercentLines) {
  DebugProgressBar bar(8, 0, 2);
  ::testing::internal::CaptureStderr();
  bar.SetCurrent(1);
  bar.Advance(1);
  bar.NextStep();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "6.250000%\n12.500000%\n50.000000%\n");
}

namespace {

// Counts live instances so that the test can tell when an indicator has been deleted.
class CountingBar : public ProgressBar {
 public:
  explicit CountingBar(std::atomic<int>& live) : ProgressBar(100, 0, 2), live_(live) { ++live_; }
  ~CountingBar() override {
    --live_;
    deleted_ = true;
  }
  void SetCurrent(std::uint64_t value) override {
    // A call that reached a deleted indicator would see the flag (and ASan the access).
    EXPECT_FALSE(deleted_);
    ProgressBar::SetCurrent(value);
  }

 private:
  std::atomic<int>& live_;
  std::atomic<bool> deleted_{false};
};

}  // namespace

// The holder forwards, computes Advance and GetPercent itself, and deletes its indicator.
TEST(ProgressBarHolder, ForwardsAndOwns) {
  std::atomic<int> live = 0;
  {
    ProgressBarHolder holder(std::make_unique<CountingBar>(live));
    holder.SetTotal(200);
    holder.SetCurrent(50);
    holder.Advance(50);
    EXPECT_EQ(holder.GetCurrent(), 100u);
    EXPECT_DOUBLE_EQ(holder.GetPercent(), 25.0);
    holder.NextStep();
    EXPECT_EQ(holder.GetStep(), 2);
    EXPECT_EQ(holder.GetStepCount(), 2);

    auto old = holder.Replace(std::make_unique<CountingBar>(live));
    EXPECT_EQ(live, 2);
    old.reset();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(holder.GetStep(), 1);
    EXPECT_EQ(holder.Replace(nullptr), nullptr);
  }
  EXPECT_EQ(live, 0);
}

// Updates hammered from one thread while another replaces and deletes the inner indicator never
// reach a deleted one (run under the sanitizers too).
TEST(ProgressBarHolder, ReplaceIsSafeAgainstConcurrentUpdates) {
  std::atomic<int> live = 0;
  ProgressBarHolder holder(std::make_unique<CountingBar>(live));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (std::uint64_t i = 0; !done; ++i) {
      holder.SetTotal(1000);
      holder.SetCurrent(i % 1000);
      holder.Advance(1);
      (void)holder.GetPercent();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto fresh = std::make_unique<CountingBar>(live);
    fresh->CopyFrom(holder);
    holder.Replace(std::move(fresh)).reset();
  }
  done = true;
  writer.join();
  EXPECT_EQ(live, 1);
}
