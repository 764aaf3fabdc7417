#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "UiFixture.h"
#include "platform/ui/StartupTrace.h"

using namespace std::chrono_literals;
using platform::ui::Loop;
using platform::ui::Window;

namespace {

class CountingWidget : public Window {
 public:
  using Window::Window;
  void OnPaint(platform::gfx::Canvas&) override { ++paints; }
  void OnTimer(int id) override { timers.push_back(id); }
  int paints = 0;
  std::vector<int> timers;
};

}  // namespace

using LoopTest = UiTest;

// A worker's synchronous call runs on the UI thread and hands the answer back to the worker.
TEST_F(LoopTest, SynchronousCallFromWorkerRunsOnUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  auto answer = std::async(std::launch::async, [&] {
    return loop_->Call<int>([&] { return std::this_thread::get_id() == ui_thread ? 42 : -1; }, 0);
  });
  while (answer.wait_for(1ms) != std::future_status::ready)
    Pump();
  EXPECT_EQ(answer.get(), 42);
}

// A synchronous call made while the UI closes returns its fallback at once, both for a worker
// already waiting and for one that asks afterwards; the waiting call never runs.
TEST_F(LoopTest, SynchronousCallWhileClosingReturnsFallback) {
  std::atomic<bool> ran{false};
  std::atomic<bool> asked{false};
  auto waiting = std::async(std::launch::async, [&] {
    asked = true;
    return loop_->Call<int>(
        [&] {
          ran = true;
          return 1;
        },
        7);
  });
  while (!asked)
    std::this_thread::yield();
  std::this_thread::sleep_for(10ms);  // let the worker start waiting; the loop is not pumping
  loop_->BeginClosing();
  EXPECT_EQ(waiting.get(), 7);
  auto late = std::async(std::launch::async, [&] { return loop_->Call<int>([] { return 1; }, 9); });
  EXPECT_EQ(late.get(), 9);
  Pump();
  EXPECT_FALSE(ran);
}

// Posted calls run in posting order; invalidations from a worker coalesce into one repaint.
TEST_F(LoopTest, PostedCallsRunInOrderAndRepaintsCoalesce) {
  CountingWidget widget(host_.get(), 5, {0, 0, 10, 10});
  Pump();
  const int before = widget.paints;
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      widget.Invalidate();
    for (int i = 0; i < 3; ++i)
      loop_->Post([&order, i] { order.push_back(i); });
  });
  worker.join();
  Pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(widget.paints, before + 1);
  EXPECT_EQ(host_->FindChild(5), &widget);
}

// Timers fire through the loop once their interval has passed, repeatedly, until killed.
TEST_F(LoopTest, TimersFireWhenDue) {
  CountingWidget widget(host_.get(), 1000, {0, 0, 10, 10});
  widget.SetTimer(3, 7000ms);
  Pump();
  EXPECT_TRUE(widget.timers.empty());
  loop_->AdvanceTimeForTesting(7000ms);
  Pump();
  loop_->AdvanceTimeForTesting(7000ms);
  Pump();
  widget.KillTimer(3);
  loop_->AdvanceTimeForTesting(7000ms);
  Pump();
  EXPECT_EQ(widget.timers, (std::vector<int>{3, 3}));
}

// A modal window disables its owner, ends with EndModal's result, and ends with the closing
// result when the UI closes underneath it.
TEST_F(LoopTest, ModalLoopEndsWithResultOrOnClosing) {
  platform::ui::TopLevelWindow dialog("dialog", {100, 50}, host_.get());
  loop_->Post([&] {
    EXPECT_FALSE(host_->enabled());
    dialog.EndModal(5);
  });
  EXPECT_EQ(dialog.RunModal(2), 5);
  EXPECT_TRUE(host_->enabled());
  loop_->Post([&] { loop_->BeginClosing(); });
  EXPECT_EQ(dialog.RunModal(2), 2);
}

// The caption band drags the window only where no child widget lies.
TEST_F(LoopTest, CaptionBandDragsOutsideWidgets) {
  CountingWidget close_button(host_.get(), 9, {660, 8, 690, 28});
  host_->SetCaptionBand({0, 0, 700, 40});
  EXPECT_TRUE(host_->IsDragPoint({10, 10}));
  EXPECT_FALSE(host_->IsDragPoint({670, 10}));  // on the widget
  EXPECT_FALSE(host_->IsDragPoint({10, 60}));   // below the band
}

// A shown window puts its painted pixels on the screen after the loop's repaint.
TEST_F(LoopTest, ShownWindowPresentsItsPixels) {
  struct Red : Window {
    using Window::Window;
    void OnPaint(platform::gfx::Canvas& canvas) override {
      canvas.FillRect({0, 0, 20, 20}, 0xFFCC0000);
    }
  } red(host_.get(), 1, {10, 10, 30, 30});
  host_->Show();
  Pump();
  EXPECT_EQ(host_->ScreenPixelForTesting(15, 15), 0xFFCC0000u);
  EXPECT_EQ(host_->ScreenPixelForTesting(5, 5), 0xFFFFFFFFu);
}

// The headless desktop's frames count as shown: the first-frame call runs at the first one.
TEST_F(LoopTest, FirstPresentedFrameRunsTheFirstFrameCall) {
  static int calls = 0;
  calls = 0;
  platform::ui::CallOnFirstFrame([] { ++calls; });
  Pump();
  EXPECT_EQ(calls, 0);  // nothing shown yet
  host_->Show();
  Pump();
  EXPECT_EQ(calls, 1);
  host_->Invalidate();
  Pump();
  EXPECT_EQ(calls, 1);
}

// Run sleeps in the wait until another thread posts; the post wakes it.
TEST_F(LoopTest, PostFromAnotherThreadWakesTheWaitingLoop) {
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);
    loop_->Post([&] { loop_->Quit(); });
  });
  loop_->Run();
  worker.join();
  EXPECT_TRUE(loop_->quit_requested());
}

// A wheel turn goes to the widget under the pointer and up its parents until one takes it.
TEST_F(LoopTest, WheelGoesUpToTheFirstWidgetThatTakesIt) {
  struct Wheel : Window {
    Wheel(Window* parent, platform::gfx::Rect rect, bool takes)
        : Window(parent, 1, rect), takes(takes) {}
    bool OnMouseWheel(int delta) override {
      deltas.push_back(delta);
      return takes;
    }
    bool takes;
    std::vector<int> deltas;
  };
  Wheel outer(host_.get(), {100, 100, 300, 300}, true);
  Wheel inner(&outer, {10, 10, 50, 50}, false);
  platform::ui::testing::InjectMouseMove(*host_, 120, 120);
  platform::ui::testing::InjectMouseWheel(*host_, 120, 120, -1);
  platform::ui::testing::InjectMouseWheel(*host_, 120, 120, 2);
  Pump();
  EXPECT_EQ(inner.deltas, (std::vector<int>{-1, 2}));
  EXPECT_EQ(outer.deltas, (std::vector<int>{-1, 2}));
}
