#pragma once

#include <atomic>

#include "progress/ProgressIndicator.h"

// The progress model. Fields are atomics: one worker writes while the UI thread reads; a reader
// may see total and current from two different updates, which costs at most one painted frame.
class ProgressBar : public ProgressIndicator {
 public:
  // A step count of 0 or above 50 becomes 1; a total of 0 becomes 1; current is capped at total.
  ProgressBar(std::uint64_t total, std::uint64_t current, std::uint16_t step_count);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Total 0 stores 1. Current is left alone, even above the new total.
  void SetTotal(std::uint64_t total) override;
  // Values above the total store the total.
  void SetCurrent(std::uint64_t value) override;
  void Advance(std::uint64_t delta) override;
  // Moves to the next step and resets current; on the last step does nothing.
  void NextStep() override;
  std::uint64_t GetCurrent() const override;
  std::uint64_t GetTotal() const override;
  double GetPercent() const override;
  std::uint16_t GetStepCount() const override;
  std::uint16_t GetStep() const override;

  // Takes step count, step, total and current from `other` as they are, without corrections.
  virtual void CopyFrom(const ProgressIndicator& other);

 private:
  std::atomic<std::uint64_t> total_;
  std::atomic<std::uint64_t> current_;
  std::atomic<std::uint16_t> step_count_;
  std::atomic<std::uint16_t> step_{1};
};
