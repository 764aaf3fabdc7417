#include "support/Poll.h"

#include <thread>

namespace test_support {

bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit,
               std::chrono::milliseconds step,
               const std::function<void()>& between) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    if (between)
      between();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace test_support
