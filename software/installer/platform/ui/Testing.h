#pragma once

#include "platform/ui/TopLevelWindow.h"

// Input injection for tests and tools: each call queues a real SDL event for `window`, which
// the loop dispatches like input from the desktop on its next pass (RunPending).
namespace platform::ui::testing {

void InjectMouseMove(TopLevelWindow& window, int x, int y);
void InjectMouseButton(TopLevelWindow& window, bool down, int x, int y);
// A press and a release at the same point.
void InjectClick(TopLevelWindow& window, int x, int y);
void InjectMouseLeave(TopLevelWindow& window);
void InjectKey(TopLevelWindow& window, Key key);
void InjectCloseRequest(TopLevelWindow& window);

}  // namespace platform::ui::testing
