#include "platform/ui/Loop.h"

#include <SDL.h>

#include <algorithm>
#include <stdexcept>

#include "platform/ui/TopLevelWindow.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

std::mutex g_current_mutex;
Loop* g_current = nullptr;

Key MapKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyReturn;
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_TAB:
      return kKeyTab;
    case SDLK_SPACE:
      return kKeySpace;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_PAGEUP:
      return kKeyPageUp;
    case SDLK_PAGEDOWN:
      return kKeyPageDown;
    case SDLK_HOME:
      return kKeyHome;
    case SDLK_END:
      return kKeyEnd;
    default:
      return kKeyOther;
  }
}

gfx::Point Local(Window* window, int x, int y) {
  const gfx::Point origin = window->OriginInTopLevel();
  return {x - origin.x, y - origin.y};
}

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
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Closing a window is the window's own business (OnCloseRequest), never an implicit quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    throw std::runtime_error(SDL_GetError());
  wake_event_ = SDL_RegisterEvents(1);
  ui_thread_ = std::this_thread::get_id();
  g_current = this;
}

Loop::~Loop() {
  BeginClosing();
  {
    std::lock_guard lock(g_current_mutex);
    g_current = nullptr;
  }
  for (void*& cursor : cursors_) {
    if (cursor != nullptr)
      SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  }
  SDL_Quit();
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
    if (posted_.empty() && !repaint_requested_ &&
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) {
      return;
    }
  }
}

void Loop::Step() {
  wake_pending_ = false;
  SDL_Event event;
  while (SDL_PollEvent(&event))
    DispatchEvent(&event);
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
  // Clear the wake flag before looking for work: a Wake() after this point pushes a fresh
  // event, and work posted before it is seen below. (The flag can be left set by a wake event
  // that Step() already drained; blocking with it set would lose the next wake.)
  wake_pending_ = false;
  {
    std::lock_guard lock(mutex_);
    if (!posted_.empty() || repaint_requested_ || quit_ || closing_)
      return;
  }
  SDL_Event event;
  const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
  if (got == 1)
    DispatchEvent(&event);
}

void Loop::Wake() {
  if (wake_pending_.exchange(true))
    return;
  SDL_Event event{};
  event.type = wake_event_;
  SDL_PushEvent(&event);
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

void Loop::SetCapture(Window* window) {
  capture_ = window;
  // Lets the release arrive outside the window where the driver supports it; the dummy driver
  // does not, and our own capture still routes everything the loop sees.
  SDL_CaptureMouse(window != nullptr ? SDL_TRUE : SDL_FALSE);
}

void Loop::SetFocus(Window* window) {
  focus_ = window;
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

TopLevelWindow* Loop::FindTopLevel(unsigned sdl_id) const {
  for (TopLevelWindow* top : top_levels_) {
    if (top->sdl_window_id() == sdl_id)
      return top;
  }
  return nullptr;
}

void Loop::ApplyCursor(Window* window) {
  if (window == nullptr)
    return;
  TopLevelWindow* top = window->top_level();
  if (top == nullptr)
    return;
  const int kind = window->cursor() == Cursor::kHand ? 1 : 0;
  if (cursors_[kind] == nullptr) {
    cursors_[kind] =
        SDL_CreateSystemCursor(kind == 1 ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
  }
  if (cursors_[kind] != nullptr)
    SDL_SetCursor(static_cast<SDL_Cursor*>(cursors_[kind]));
}

void Loop::UpdateHover(TopLevelWindow* top, int x, int y) {
  Window* under = top->HitTest({x, y});
  Window* old = top->hover();
  if (under != old) {
    top->set_hover(under);
    if (old != nullptr)
      old->OnMouseLeave();
    ApplyCursor(under);
  }
}

void Loop::DispatchEvent(const void* raw) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
  if (event.type == wake_event_)
    return;
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      TopLevelWindow* top = FindTopLevel(event.motion.windowID);
      if (top == nullptr || !top->enabled())
        return;
      const int x = event.motion.x;
      const int y = event.motion.y;
      if (capture_ != nullptr) {
        capture_->OnMouseMove(Local(capture_, x, y));
        return;
      }
      UpdateHover(top, x, y);
      if (Window* hover = top->hover())
        hover->OnMouseMove(Local(hover, x, y));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.button != SDL_BUTTON_LEFT)
        return;
      TopLevelWindow* top = FindTopLevel(event.button.windowID);
      if (top == nullptr || !top->enabled())
        return;
      const int x = event.button.x;
      const int y = event.button.y;
      Window* target = capture_ != nullptr ? capture_ : top->HitTest({x, y});
      if (target == nullptr)
        return;
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        target->OnLButtonDown(Local(target, x, y));
      } else {
        target->OnLButtonUp(Local(target, x, y));
        if (capture_ == nullptr && FindTopLevel(event.button.windowID) == top) {
          UpdateHover(top, x, y);
        }
      }
      return;
    }
    case SDL_MOUSEWHEEL: {
      TopLevelWindow* top = FindTopLevel(event.wheel.windowID);
      if (top == nullptr || !top->enabled())
        return;
      int x = 0;
      int y = 0;
      SDL_GetMouseState(&x, &y);
      Window* target = top->hover() != nullptr ? top->hover() : top->HitTest({x, y});
      const int delta =
          event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      for (Window* w = target; w != nullptr && !w->OnMouseWheel(delta); w = w->parent()) {
      }
      return;
    }
    case SDL_KEYDOWN: {
      TopLevelWindow* top = FindTopLevel(event.key.windowID);
      if (top == nullptr || !top->enabled())
        return;
      const Key key = MapKey(event.key.keysym.sym);
      Window* target = focus_ != nullptr && focus_->top_level() == top ? focus_ : top;
      for (Window* w = target; w != nullptr && !w->OnKeyDown(key); w = w->parent()) {
      }
      return;
    }
    case SDL_WINDOWEVENT: {
      TopLevelWindow* top = FindTopLevel(event.window.windowID);
      if (top == nullptr)
        return;
      if (event.window.event == SDL_WINDOWEVENT_LEAVE && capture_ == nullptr) {
        Window* old = top->hover();
        top->set_hover(nullptr);
        if (old != nullptr)
          old->OnMouseLeave();
      } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        top->OnCloseRequest();
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        top->Invalidate();
      }
      return;
    }
    case SDL_QUIT:
      // The session asks every window to close; the windows decide.
      for (TopLevelWindow* top : std::vector<TopLevelWindow*>(top_levels_))
        top->OnCloseRequest();
      return;
    default:
      return;
  }
}

}  // namespace platform::ui
