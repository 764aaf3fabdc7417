#include "progress/ProgressBarHolder.h"

#include <cassert>

ProgressBarHolder::ProgressBarHolder(std::unique_ptr<ProgressIndicator> inner)
    : inner_(std::move(inner)) {
  assert(inner_ != nullptr);
}

ProgressBarHolder::~ProgressBarHolder() = default;

void ProgressBarHolder::SetTotal(std::uint64_t total) {
  std::lock_guard lock(mutex_);
  inner_->SetTotal(total);
}

void ProgressBarHolder::SetCurrent(std::uint64_t value) {
  std::lock_guard lock(mutex_);
  inner_->SetCurrent(value);
}

void ProgressBarHolder::Advance(std::uint64_t delta) {
  SetCurrent(GetCurrent() + delta);
}

void ProgressBarHolder::NextStep() {
  std::lock_guard lock(mutex_);
  inner_->NextStep();
}

std::uint64_t ProgressBarHolder::GetCurrent() const {
  std::lock_guard lock(mutex_);
  return inner_->GetCurrent();
}

std::uint64_t ProgressBarHolder::GetTotal() const {
  std::lock_guard lock(mutex_);
  return inner_->GetTotal();
}

double ProgressBarHolder::GetPercent() const {
  return ComputePercent(*this);
}

std::uint16_t ProgressBarHolder::GetStepCount() const {
  std::lock_guard lock(mutex_);
  return inner_->GetStepCount();
}

std::uint16_t ProgressBarHolder::GetStep() const {
  std::lock_guard lock(mutex_);
  return inner_->GetStep();
}

std::unique_ptr<ProgressIndicator> ProgressBarHolder::Replace(
    std::unique_ptr<ProgressIndicator> inner) {
  if (inner == nullptr)
    return nullptr;
  std::lock_guard lock(mutex_);
  inner_.swap(inner);
  return inner;
}
