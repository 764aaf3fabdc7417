#pragma once

#include <string_view>

namespace platform::proc {

// Names the calling thread for debuggers and /proc; the system keeps the first 15 bytes.
void SetCurrentThreadName(std::string_view name);

}  // namespace platform::proc
