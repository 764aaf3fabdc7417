#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Checks `done` until it holds, at most for `limit`, running `between` (when given) and then
// sleeping `step` after each check that failed. True when `done` held. The limit is a bound
// against hanging, never a timing check.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20),
               const std::function<void()>& between = {});

}  // namespace test_support
