#pragma once

#include "progress/ProgressBar.h"

// A ProgressBar that writes every new percentage as one line "%f%%" to standard error: the
// model in use until a window shows progress, and throughout a silent install.
class DebugProgressBar : public ProgressBar {
 public:
  using ProgressBar::ProgressBar;

  void SetCurrent(std::uint64_t value) override;
};
