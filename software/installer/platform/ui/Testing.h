#pragma once

#include "platform/ui/TopLevelWindow.h"

// Input injection for tests and tools: each call queues an event for `window` behind the input
// already queued; the loop dispatches it exactly as input from the desktop on its next pass
// (RunPending).
namespace platform::ui::testing {

void InjectMouseMove(TopLevelWindow& window, int x, int y);
void InjectMouseButton(TopLevelWindow& window, bool down, int x, int y);
// A press and a release at the same point.
void InjectClick(TopLevelWindow& window, int x, int y);
// A turn of the wheel with the pointer at (x, y); positive `delta` is away from the user.
void InjectMouseWheel(TopLevelWindow& window, int x, int y, int delta);
void InjectMouseLeave(TopLevelWindow& window);
void InjectKey(TopLevelWindow& window, Key key);
void InjectCloseRequest(TopLevelWindow& window);

}  // namespace platform::ui::testing
