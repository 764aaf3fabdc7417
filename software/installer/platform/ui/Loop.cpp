#include "platform/ui/Loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/ui/Desktop.h"
#include "platform/ui/TopLevelWindow.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

std::mutex g_current_mutex;
Loop* g_current = nullptr;

}  // namespace

// One synchronous call: the waiter gives up (abandons) only while the call has not started.
struct Loop::SyncCall {
  bool started = false;
  bool done = false;
  bool abandoned = false;
};

Loop::Loop() {
  std::lock_guard lock(g_current_mutex);
  if (g_current != nullptr)
    throw std::logic_error("one UI loop per process");
  wake_fd_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_fd_)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  desktop_ = Desktop::Open();
  ui_thread_ = std::this_thread::get_id();
  g_current = this;
}

Loop::~Loop() {
  BeginClosing();
  {
    std::lock_guard lock(g_current_mutex);
    g_current = nullptr;
  }
  desktop_.reset();
}

bool PostToUi(std::function<void()> call) {
  std::lock_guard lock(g_current_mutex);
  if (g_current == nullptr)
    return false;
  g_current->Post(std::move(call));
  return true;
}

Loop* Loop::Current() {
  std::lock_guard lock(g_current_mutex);
  return g_current;
}

bool Loop::IsUiThread() const {
  return std::this_thread::get_id() == ui_thread_;
}

void Loop::Run() {
  RunUntil([] { return false; });
}

void Loop::Quit() {
  quit_ = true;
  Wake();
}

void Loop::RunUntil(const std::function<bool()>& done) {
  while (true) {
    Step();
    if (done() || quit_ || closing_)
      return;
    Wait();
  }
}

void Loop::RunPending() {
  // A few rounds, so work that posts more work settles; never an endless spin.
  for (int round = 0; round < 8; ++round) {
    Step();
    std::lock_guard lock(mutex_);
    if (posted_.empty() && !repaint_requested_ && input_.empty() && !desktop_->HasQueuedInput()) {
      return;
    }
  }
}

void Loop::Step() {
  DrainWake();
  // One event at a time: a handler may run a nested loop that takes the events after it.
  while (!input_.empty() || desktop_->ReadInput(input_)) {
    const InputEvent event = input_.front();
    input_.pop_front();
    DispatchEvent(event);
  }
  RunPosted();
  FireTimers();
  RepaintDirty();
}

void Loop::Wait() {
  int timeout = -1;
  if (!timers_.empty()) {
    auto next = timers_.front().due;
    for (const Timer& timer : timers_)
      next = std::min(next, timer.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
  }
  // A Wake() after this check leaves the descriptor readable, so poll() returns at once.
  desktop_->Flush();
  {
    std::lock_guard lock(mutex_);
    if (!posted_.empty() || repaint_requested_ || quit_ || closing_ || !input_.empty())
      return;
  }
  if (desktop_->HasQueuedInput())
    return;
  pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {desktop_->fd(), POLLIN, 0}};
  const nfds_t count = desktop_->fd() >= 0 ? 2 : 1;
  while (poll(fds, count, timeout) < 0 && errno == EINTR) {
  }
}

void Loop::DrainWake() {
  std::uint64_t count = 0;
  while (read(wake_fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void Loop::Wake() {
  const std::uint64_t one = 1;
  while (write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Loop::QueueInput(const InputEvent& event) {
  input_.push_back(event);
}

void Loop::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(call));
  }
  Wake();
}

bool Loop::RunSync(const std::function<void()>& call) {
  if (IsUiThread()) {
    call();
    return true;
  }
  auto state = std::make_shared<SyncCall>();
  {
    std::lock_guard lock(mutex_);
    if (closing_)
      return false;
    posted_.push_back([this, state, &call] {
      {
        std::lock_guard lock(mutex_);
        if (state->abandoned)
          return;
        state->started = true;
      }
      call();
      std::lock_guard lock(mutex_);
      state->done = true;
      answered_.notify_all();
    });
  }
  Wake();
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return state->done || (closing_ && !state->started); });
  if (state->done)
    return true;
  state->abandoned = true;
  return false;
}

void Loop::BeginClosing() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    answered_.notify_all();
  }
  Wake();
}

void Loop::UseManualClockForTesting() {
  manual_clock_ = Now();
}

void Loop::AdvanceTimeForTesting(std::chrono::milliseconds delta) {
  time_offset_ += delta;
}

std::chrono::steady_clock::time_point Loop::Now() const {
  return manual_clock_.value_or(std::chrono::steady_clock::now()) + time_offset_;
}

void Loop::RequestRepaint() {
  if (repaint_requested_.exchange(true))
    return;
  Wake();
}

void Loop::AddTopLevel(TopLevelWindow* window) {
  top_levels_.push_back(window);
}

void Loop::RemoveTopLevel(TopLevelWindow* window) {
  std::erase(top_levels_, window);
}

void Loop::Forget(Window* window) {
  std::erase_if(timers_, [window](const Timer& t) { return t.window == window; });
  if (capture_ == window)
    SetCapture(nullptr);
  if (focus_ == window)
    focus_ = nullptr;
  for (TopLevelWindow* top : top_levels_) {
    if (top->hover() == window)
      top->set_hover(nullptr);
  }
}

void Loop::SetTimer(Window* window, int id, std::chrono::milliseconds interval) {
  KillTimer(window, id);
  interval = std::max(interval, std::chrono::milliseconds(1));
  timers_.push_back({window, id, interval, Now() + interval});
}

void Loop::KillTimer(Window* window, int id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window && t.id == id; });
}

void Loop::RunPosted() {
  // One call at a time, so a call that runs a nested (modal) loop leaves the later calls to
  // that loop; only calls queued before this pass began run here, so a call that posts itself
  // again cannot spin forever.
  std::size_t budget;
  {
    std::lock_guard lock(mutex_);
    budget = posted_.size();
  }
  while (budget-- > 0) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty())
        return;
      call = std::move(posted_.front());
      posted_.pop_front();
    }
    call();
  }
}

void Loop::FireTimers() {
  const auto now = Now();
  std::vector<std::pair<Window*, int>> due;
  for (Timer& timer : timers_) {
    if (timer.due <= now) {
      due.emplace_back(timer.window, timer.id);
      timer.due = std::max(timer.due + timer.interval, now + std::chrono::milliseconds(1));
    }
  }
  for (auto [window, id] : due) {
    // A handler before this one may have killed the timer or destroyed the window.
    const bool live = std::any_of(timers_.begin(), timers_.end(),
                                  [&](const Timer& t) { return t.window == window && t.id == id; });
    if (live)
      window->OnTimer(id);
  }
}

void Loop::RepaintDirty() {
  if (!repaint_requested_.exchange(false))
    return;
  const std::vector<TopLevelWindow*> tops = top_levels_;
  for (TopLevelWindow* top : tops) {
    if (top->TreeNeedsPaint())
      top->Repaint();
  }
}

}  // namespace platform::ui
