#pragma once

#include "platform/ui/Window.h"

namespace platform::ui {

// A display's handle of a top-level window (an X window id, or a number the headless display
// hands out); 0 is no window.
using NativeWindow = unsigned long;

// One piece of input or one request from the desktop, in the window's own coordinates. The
// display back ends and the test injection produce these; the loop dispatches them.
struct InputEvent {
  enum class Type {
    kMouseMove,
    kButtonDown,  // the left button
    kButtonUp,
    kWheel,
    kKey,
    kMouseLeave,
    kCloseRequest,
  };
  Type type = Type::kMouseMove;
  NativeWindow window = 0;
  int x = 0;
  int y = 0;
  int wheel_delta = 0;  // positive is a turn away from the user
  Key key = kKeyOther;
};

}  // namespace platform::ui
