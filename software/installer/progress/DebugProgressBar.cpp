#include "progress/DebugProgressBar.h"

#include <cstdio>

void DebugProgressBar::SetCurrent(std::uint64_t value) {
  ProgressBar::SetCurrent(value);
  // One write per line so that lines from several threads never interleave.
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%f%%\n", GetPercent());
  if (length > 0)
    std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
}
