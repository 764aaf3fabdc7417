#pragma once

#include <memory>
#include <mutex>

#include "progress/ProgressIndicator.h"

// A stable front that forwards to an inner indicator it owns. The engine keeps the holder; the
// install screen swaps the inner indicator while the download may be reporting. Every forwarded
// call and the swap hold one lock, so no call can reach an indicator that has been replaced.
class ProgressBarHolder final : public ProgressIndicator {
 public:
  explicit ProgressBarHolder(std::unique_ptr<ProgressIndicator> inner);
  ProgressBarHolder(const ProgressBarHolder&) = delete;
  ProgressBarHolder& operator=(const ProgressBarHolder&) = delete;
  ~ProgressBarHolder() override;

  void SetTotal(std::uint64_t total) override;
  void SetCurrent(std::uint64_t value) override;
  void Advance(std::uint64_t delta) override;
  void NextStep() override;
  std::uint64_t GetCurrent() const override;
  std::uint64_t GetTotal() const override;
  double GetPercent() const override;
  std::uint16_t GetStepCount() const override;
  std::uint16_t GetStep() const override;

  // Installs `inner` and returns the old indicator, which no forwarded call uses any more. The
  // caller decides where it dies (a window must be destroyed on the UI thread). Null is ignored.
  std::unique_ptr<ProgressIndicator> Replace(std::unique_ptr<ProgressIndicator> inner);

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<ProgressIndicator> inner_;
};
