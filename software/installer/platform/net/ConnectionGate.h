#pragma once

#include <chrono>

namespace platform::net {

// Holds back the first connection of background transfers that the first screen does not wait
// for (the analytics requests, the licence text) while the interactive installer makes its first
// frame: a TLS handshake takes the processor the frame needs. Requests are still created and
// queued in their usual order; only their first connection waits.
//
// The gate is open unless HoldConnections closed it, so a process without a window (the silent
// install, tests) never waits. All functions are thread-safe.

// Closes the gate until ReleaseConnections, or at most `limit` from now.
void HoldConnections(std::chrono::milliseconds limit);

// Opens the gate for good. Later HoldConnections calls do nothing.
void ReleaseConnections();

// Returns once the gate is open (at once when it was never closed). Called by a background
// transfer before it connects.
void WaitBeforeConnecting();

}  // namespace platform::net
