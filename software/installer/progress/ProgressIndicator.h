#pragma once

#include <cstdint>

// How the engine reports progress: bytes within a fixed number of equally weighted steps.
// Setters are called on one worker thread at a time; getters from any thread.
class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;

  virtual void SetTotal(std::uint64_t total) = 0;
  virtual void SetCurrent(std::uint64_t value) = 0;
  virtual void Advance(std::uint64_t delta) = 0;
  virtual void NextStep() = 0;
  virtual std::uint64_t GetCurrent() const = 0;
  virtual std::uint64_t GetTotal() const = 0;
  // Progress of the whole run, 0 to 100.
  virtual double GetPercent() const = 0;
  virtual std::uint16_t GetStepCount() const = 0;
  // 1-based number of the current step.
  virtual std::uint16_t GetStep() const = 0;

 protected:
  // ((step - 1) * 100 + current / total * 100) / step count, through the virtual getters.
  static double ComputePercent(const ProgressIndicator& indicator);
};
