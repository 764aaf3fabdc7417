#include "progress/ProgressBar.h"

double ProgressIndicator::ComputePercent(const ProgressIndicator& indicator) {
  const double step = indicator.GetStep();
  const double current = static_cast<double>(indicator.GetCurrent());
  const double total = static_cast<double>(indicator.GetTotal());
  const double step_count = indicator.GetStepCount();
  return ((step - 1) * 100 + current / total * 100) / step_count;
}

ProgressBar::ProgressBar(std::uint64_t total, std::uint64_t current, std::uint16_t step_count)
    : total_(total == 0 ? 1 : total),
      current_(current > total_.load() ? total_.load() : current),
      step_count_(step_count == 0 || step_count > 50 ? 1 : step_count) {}

void ProgressBar::SetTotal(std::uint64_t total) {
  total_ = total == 0 ? 1 : total;
}

void ProgressBar::SetCurrent(std::uint64_t value) {
  const std::uint64_t total = total_;
  current_ = value > total ? total : value;
}

void ProgressBar::Advance(std::uint64_t delta) {
  SetCurrent(GetCurrent() + delta);
}

void ProgressBar::NextStep() {
  const std::uint16_t step = step_;
  if (step < step_count_) {
    step_ = step + 1;
    SetCurrent(0);
  }
}

std::uint64_t ProgressBar::GetCurrent() const {
  return current_;
}
std::uint64_t ProgressBar::GetTotal() const {
  return total_;
}
double ProgressBar::GetPercent() const {
  return ComputePercent(*this);
}
std::uint16_t ProgressBar::GetStepCount() const {
  return step_count_;
}
std::uint16_t ProgressBar::GetStep() const {
  return step_;
}

void ProgressBar::CopyFrom(const ProgressIndicator& other) {
  step_count_ = other.GetStepCount();
  step_ = other.GetStep();
  total_ = other.GetTotal();
  current_ = other.GetCurrent();
}
