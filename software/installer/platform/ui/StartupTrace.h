#pragma once

namespace platform::ui {

// Start-up tracing for the benchmark: with ZELVON_TRACE_STARTUP=1 in the environment, the first
// call writes one line on standard error,
//   startup: first frame 84.2 ms (monotonic 12345.678901)
// the time since the process started (its start time from /proc/self/stat against
// CLOCK_BOOTTIME, so exact to one clock tick, 10 ms on most kernels) and the CLOCK_MONOTONIC
// reading of the moment in seconds, which a benchmark compares with its own reading taken before
// it started the process. Later calls, and every call without the variable, do nothing beyond
// two flag tests. Called by the desktop (X11 or headless) once an image is on a shown window
// and the server has it. `drawn` is false for a picture made before the program could draw
// (Desktop::ShowEarly); its line ends in " picture". The first frame the program drew itself
// writes a second line, at once when the first frame is drawn, else when it comes:
//   startup: drawn frame 97.5 ms (monotonic 12345.691234)
void NoteFrameShown(bool drawn = true);

// Has the first drawn frame after this call run `call` once (on the thread that showed the
// frame), with or without the tracing variable. Replaces a call not yet run.
void CallOnFirstFrame(void (*call)());

// Reads ZELVON_TRACE_STARTUP again, so that the next frame writes the line if it is set. Tests
// only.
void RestartStartupTraceForTesting();

}  // namespace platform::ui
