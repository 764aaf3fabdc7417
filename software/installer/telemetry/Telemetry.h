#pragma once

// The exit work of telemetry: the wait for analytics hits in flight (at most 1500 ms) and the
// flush of error reports (at most 2 s). Both also run from atexit, so a process that ends by
// returning from main or by exit() needs no call; one that ends with _exit calls this first.
// Idempotent; does nothing for a part that was never used.
void ShutdownTelemetry();
