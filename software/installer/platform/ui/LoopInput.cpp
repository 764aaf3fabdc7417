#include <algorithm>

#include "platform/ui/Desktop.h"
#include "platform/ui/Loop.h"
#include "platform/ui/TopLevelWindow.h"
#include "platform/ui/Window.h"

// Input's way to its window: pointer input to the captured window or the one under the pointer
// (a press on the caption band moves the window instead), the wheel to the hovered window and
// keys to the focused one, each passed up to the parents until one takes it; the hover and the
// cursor follow the pointer.
namespace platform::ui {
namespace {

// `x`, `y` in the top-level window as a position in `window`.
gfx::Point Local(Window* window, int x, int y) {
  const gfx::Point origin = window->OriginInTopLevel();
  return {x - origin.x, y - origin.y};
}

}  // namespace

void Loop::SetCapture(Window* window) {
  // The press that captures also holds X's implicit pointer grab, so the release arrives even
  // outside the window.
  capture_ = window;
}

void Loop::SetFocus(Window* window) {
  focus_ = window;
}

TopLevelWindow* Loop::FindTopLevel(NativeWindow native) const {
  for (TopLevelWindow* top : top_levels_) {
    if (top->native_window() == native)
      return top;
  }
  return nullptr;
}

void Loop::ApplyCursor(Window* window) {
  if (window == nullptr)
    return;
  if (TopLevelWindow* top = window->top_level())
    desktop_->SetCursor(top->native_window(), window->cursor());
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

void Loop::DispatchEvent(const InputEvent& event) {
  TopLevelWindow* top = FindTopLevel(event.window);
  if (top == nullptr)
    return;
  const int x = event.x;
  const int y = event.y;
  switch (event.type) {
    case InputEvent::Type::kMouseMove: {
      if (!top->enabled())
        return;
      if (capture_ != nullptr) {
        capture_->OnMouseMove(Local(capture_, x, y));
        return;
      }
      UpdateHover(top, x, y);
      if (Window* hover = top->hover())
        hover->OnMouseMove(Local(hover, x, y));
      return;
    }
    case InputEvent::Type::kButtonDown:
    case InputEvent::Type::kButtonUp: {
      if (!top->enabled())
        return;
      const bool down = event.type == InputEvent::Type::kButtonDown;
      // A press on the caption band moves the window, where the desktop can.
      if (down && capture_ == nullptr && top->IsDragPoint({x, y}) &&
          desktop_->BeginMove(event.window)) {
        return;
      }
      Window* target = capture_ != nullptr ? capture_ : top->HitTest({x, y});
      if (target == nullptr)
        return;
      if (down) {
        target->OnLButtonDown(Local(target, x, y));
      } else {
        target->OnLButtonUp(Local(target, x, y));
        if (capture_ == nullptr && FindTopLevel(event.window) == top)
          UpdateHover(top, x, y);
      }
      return;
    }
    case InputEvent::Type::kWheel: {
      if (!top->enabled())
        return;
      Window* target = top->hover() != nullptr ? top->hover() : top->HitTest({x, y});
      for (Window* w = target; w != nullptr && !w->OnMouseWheel(event.wheel_delta);
           w = w->parent()) {
      }
      return;
    }
    case InputEvent::Type::kKey: {
      if (!top->enabled())
        return;
      Window* target = focus_ != nullptr && focus_->top_level() == top ? focus_ : top;
      for (Window* w = target; w != nullptr && !w->OnKeyDown(event.key); w = w->parent()) {
      }
      return;
    }
    case InputEvent::Type::kMouseLeave: {
      if (capture_ != nullptr)
        return;
      Window* old = top->hover();
      top->set_hover(nullptr);
      if (old != nullptr)
        old->OnMouseLeave();
      return;
    }
    case InputEvent::Type::kCloseRequest:
      top->OnCloseRequest();
      return;
  }
}

}  // namespace platform::ui
