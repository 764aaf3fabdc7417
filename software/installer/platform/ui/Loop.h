#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/ui/InputEvent.h"

namespace platform::ui {

class Desktop;
class Window;
class TopLevelWindow;

// The one UI loop of the process, on the X11 display named by DISPLAY or on a headless desktop
// (see Desktop::Open). It waits in poll() on the display connection and a wake-up descriptor
// for other threads, with the next timer as the time-out.
// The thread that constructs it is the UI thread: every window is created, painted, fed with
// input and destroyed there. Other threads reach the UI only through Post, Call and
// Window::Invalidate.
//
// Closing: BeginClosing marks the UI as going away. From then on Call made by another thread
// returns its fallback at once (also for a call already waiting that has not started), and modal
// loops end, so a close path can join a worker that is waiting on the UI.
// Destroy the loop only after the workers that call into it have ended.
class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The live loop, or null. Any thread.
  static Loop* Current();
  bool IsUiThread() const;

  // Runs until Quit.
  void Run();
  // Makes Run and every nested loop return. Any thread.
  void Quit();
  bool quit_requested() const { return quit_; }
  // A nested loop: runs until `done` returns true (checked after each batch of work), the UI
  // closes or Quit is called.
  void RunUntil(const std::function<bool()>& done);
  // Handles everything already queued (input, posted calls, due timers, repaints) and returns.
  void RunPending();

  // Queues `call` to run on the UI thread. Any thread; calls run in posting order.
  void Post(std::function<void()> call);
  // Runs `call` on the UI thread and waits for its answer. On the UI thread it runs at once.
  // Returns `fallback` when the UI is closing (see above).
  template <class T>
  T Call(const std::function<T()>& call, T fallback) {
    std::optional<T> answer;
    if (!RunSync([&] { answer.emplace(call()); }))
      return fallback;
    return std::move(*answer);
  }
  // Runs `call` on the UI thread and waits; false when it did not run because the UI closes.
  bool RunSync(const std::function<void()>& call);

  void BeginClosing();
  bool IsClosing() const { return closing_; }

  // Stops the timers' clock; from then on only AdvanceTimeForTesting moves it, so a test can
  // let a 7-second timer fall due at once and never by accident.
  void UseManualClockForTesting();
  void AdvanceTimeForTesting(std::chrono::milliseconds delta);
  std::chrono::steady_clock::time_point Now() const;

  // Used by Window and TopLevelWindow.
  void RequestRepaint();
  void AddTopLevel(TopLevelWindow* window);
  void RemoveTopLevel(TopLevelWindow* window);
  void Forget(Window* window);
  void SetTimer(Window* window, int id, std::chrono::milliseconds interval);
  void KillTimer(Window* window, int id);
  void SetCapture(Window* window);
  Window* capture() const { return capture_; }
  void SetFocus(Window* window);
  Window* focus() const { return focus_; }
  // The top-level windows that exist, oldest first.
  const std::vector<TopLevelWindow*>& top_levels() const { return top_levels_; }
  Desktop& desktop() { return *desktop_; }
  // Queues input for dispatch after the input already queued, as if the desktop sent it.
  void QueueInput(const InputEvent& event);

 private:
  struct SyncCall;
  struct Timer {
    Window* window;
    int id;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
  };

  void Step();
  void Wait();
  void Wake();
  void DrainWake();
  void DispatchEvent(const InputEvent& event);
  void RunPosted();
  void FireTimers();
  void RepaintDirty();
  TopLevelWindow* FindTopLevel(NativeWindow native) const;
  void UpdateHover(TopLevelWindow* top, int x, int y);
  void ApplyCursor(Window* window);

  std::thread::id ui_thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> repaint_requested_{false};
  std::unique_ptr<Desktop> desktop_;
  fs::UniqueFd wake_fd_;  // an eventfd: readable while a wake-up is pending
  std::deque<InputEvent> input_;

  std::mutex mutex_;  // posted_, sync_calls_, closing_ transitions
  std::condition_variable answered_;
  std::deque<std::function<void()>> posted_;

  std::vector<TopLevelWindow*> top_levels_;
  std::vector<Timer> timers_;
  Window* capture_ = nullptr;
  Window* focus_ = nullptr;
  std::chrono::milliseconds time_offset_{0};
  std::optional<std::chrono::steady_clock::time_point> manual_clock_;
};

// Queues `call` on the live UI loop; false (and the call dropped) when there is none. Safe
// against the loop going away at the same moment. Any thread.
bool PostToUi(std::function<void()> call);

}  // namespace platform::ui
