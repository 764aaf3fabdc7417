#include "engine/EarlyExtraction.h"

#include <system_error>
#include <utility>

#include "platform/fs/RemoveTree.h"

// The progress the step reports: kept aside until an indicator is attached, then the last total
// and position are replayed into it and every later report goes straight on. Calls reach the
// attached indicator one at a time, under the lock.
class EarlyExtraction::Relay final : public ProgressIndicator {
 public:
  void Attach(ProgressIndicator* target) {
    std::lock_guard lock(mutex_);
    if (target != nullptr) {
      if (has_total_)
        target->SetTotal(total_);
      if (has_current_)
        target->SetCurrent(current_);
    }
    target_ = target;
    attached_ = true;
  }

  void SetTotal(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    if (attached_) {
      if (target_ != nullptr)
        target_->SetTotal(total);
      return;
    }
    has_total_ = true;
    total_ = total;
    has_current_ = false;  // a new total starts its count anew
    current_ = 0;
  }
  void SetCurrent(std::uint64_t value) override {
    std::lock_guard lock(mutex_);
    if (attached_) {
      if (target_ != nullptr)
        target_->SetCurrent(value);
      return;
    }
    has_current_ = true;
    current_ = value;
  }
  void Advance(std::uint64_t delta) override {
    std::lock_guard lock(mutex_);
    if (attached_) {
      if (target_ != nullptr)
        target_->Advance(delta);
      return;
    }
    has_current_ = true;
    current_ += delta;
  }
  // The extraction is one step: a step change before the finish has nothing to move.
  void NextStep() override {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr)
      target_->NextStep();
  }
  std::uint64_t GetCurrent() const override {
    std::lock_guard lock(mutex_);
    return target_ != nullptr ? target_->GetCurrent() : current_;
  }
  std::uint64_t GetTotal() const override {
    std::lock_guard lock(mutex_);
    return target_ != nullptr ? target_->GetTotal() : total_;
  }
  double GetPercent() const override { return ComputePercent(*this); }
  std::uint16_t GetStepCount() const override {
    std::lock_guard lock(mutex_);
    return target_ != nullptr ? target_->GetStepCount() : 1;
  }
  std::uint16_t GetStep() const override {
    std::lock_guard lock(mutex_);
    return target_ != nullptr ? target_->GetStep() : 1;
  }

 private:
  mutable std::mutex mutex_;
  ProgressIndicator* target_ = nullptr;
  bool attached_ = false;
  bool has_total_ = false;
  bool has_current_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t current_ = 0;
};

EarlyExtraction::EarlyExtraction() = default;

EarlyExtraction::~EarlyExtraction() {
  Cancel();
}

bool EarlyExtraction::Start(Run run,
                            std::filesystem::path destination,
                            std::stop_token also_stop,
                            bool with_progress) {
  Cancel();
  if (!run)
    return false;
  relay_ = std::make_unique<Relay>();
  done_ = false;
  outcome_.reset();
  Relay* progress = with_progress ? relay_.get() : nullptr;
  try {
    thread_ =
        std::jthread([this, run = std::move(run), destination, progress](std::stop_token stop) {
          std::error_code ignored;  // a folder that cannot be emptied fails the step itself
          if (!destination.empty())
            (void)platform::fs::RemoveTree(destination, ignored);
          StepError error;
          run(destination, error, progress, stop);
          std::lock_guard lock(mutex_);
          outcome_ = Outcome{destination, error, stop.stop_requested()};
          done_ = true;
          ended_.notify_all();
        });
  } catch (const std::system_error&) {
    relay_.reset();
    return false;
  }
  outer_stop_.emplace(std::move(also_stop), Stopper{thread_.get_stop_source()});
  return true;
}

std::optional<EarlyExtraction::Outcome> EarlyExtraction::Join(ProgressIndicator* progress,
                                                              std::stop_token stop) {
  if (!thread_.joinable())
    return std::nullopt;
  relay_->Attach(progress);
  {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, stop, [this] { return done_; });
  }
  thread_.request_stop();  // no effect once the run has ended
  thread_.join();
  outer_stop_.reset();
  relay_.reset();
  std::optional<Outcome> outcome = std::move(outcome_);
  outcome_.reset();
  return outcome;
}

void EarlyExtraction::Cancel() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  outer_stop_.reset();
  relay_.reset();
  outcome_.reset();
}
