#include "platform/ui/Testing.h"

#include "platform/ui/Loop.h"

namespace platform::ui::testing {
namespace {

void Queue(TopLevelWindow& window, InputEvent event) {
  event.window = window.native_window();
  if (Loop* loop = Loop::Current())
    loop->QueueInput(event);
}

}  // namespace

void InjectMouseMove(TopLevelWindow& window, int x, int y) {
  Queue(window, {.type = InputEvent::Type::kMouseMove, .x = x, .y = y});
}

void InjectMouseButton(TopLevelWindow& window, bool down, int x, int y) {
  Queue(
      window,
      {.type = down ? InputEvent::Type::kButtonDown : InputEvent::Type::kButtonUp, .x = x, .y = y});
}

void InjectClick(TopLevelWindow& window, int x, int y) {
  InjectMouseButton(window, true, x, y);
  InjectMouseButton(window, false, x, y);
}

void InjectMouseWheel(TopLevelWindow& window, int x, int y, int delta) {
  Queue(window, {.type = InputEvent::Type::kWheel, .x = x, .y = y, .wheel_delta = delta});
}

void InjectMouseLeave(TopLevelWindow& window) {
  Queue(window, {.type = InputEvent::Type::kMouseLeave});
}

void InjectKey(TopLevelWindow& window, Key key) {
  Queue(window, {.type = InputEvent::Type::kKey, .key = key});
}

void InjectCloseRequest(TopLevelWindow& window) {
  Queue(window, {.type = InputEvent::Type::kCloseRequest});
}

}  // namespace platform::ui::testing
