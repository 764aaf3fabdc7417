#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>

#include "engine/FinishSteps.h"
#include "progress/ProgressIndicator.h"

// Runs the extraction on a thread of its own while the install downloads the package or waits
// for the user, so that the finish finds the work done. What the run reports to its progress is
// kept aside, not shown, until Join hands over the indicator of the extraction step. Start, Join
// and Cancel are called by one thread at a time; what the run reads must outlive it, so its
// owner cancels it (or joins it) before that goes.
class EarlyExtraction {
 public:
  // Extracts into the destination, as the extract step does.
  using Run = std::function<void(const std::filesystem::path& destination,
                                 StepError& error,
                                 ProgressIndicator* progress,
                                 std::stop_token stop)>;

  // What a run that ended by itself left: the folder it wrote and the step's error.
  struct Outcome {
    std::filesystem::path destination;
    StepError error;
    bool stopped = false;  // the run was stopped: its tree is partial and its error means nothing
  };

  EarlyExtraction();
  EarlyExtraction(const EarlyExtraction&) = delete;
  EarlyExtraction& operator=(const EarlyExtraction&) = delete;
  // Cancels the run.
  ~EarlyExtraction();

  // Empties `destination` and calls `run` on it on a new thread; a stop on `also_stop` stops
  // the run as Cancel does, without waiting for it. The run gets a progress indicator only when
  // `with_progress` is true. An earlier run is cancelled first. False when no thread could be
  // made: nothing runs then.
  bool Start(Run run,
             std::filesystem::path destination,
             std::stop_token also_stop,
             bool with_progress);

  // Whether a run was started since the last Join or Cancel.
  bool started() const { return thread_.joinable(); }

  // Waits for the run to end. From now on its progress goes to `progress` (may be null), what
  // it reported so far first. A stop on `stop` stops the run and waits for it. Nullopt when no
  // run was started since the last Join or Cancel.
  std::optional<Outcome> Join(ProgressIndicator* progress, std::stop_token stop);

  // Stops the run, if any, waits for it to end and forgets it.
  void Cancel();

 private:
  class Relay;
  struct Stopper {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
  };

  std::unique_ptr<Relay> relay_;
  std::mutex mutex_;
  std::condition_variable_any ended_;
  bool done_ = false;
  std::optional<Outcome> outcome_;
  std::optional<std::stop_callback<Stopper>> outer_stop_;
  std::jthread thread_;  // declared last: stopped and joined before the rest goes
};
