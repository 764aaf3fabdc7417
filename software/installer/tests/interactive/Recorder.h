#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Installer/AppTelemetry.h"

// Records the install's analytics events, reports and trace notes in order, from any thread.
class Recorder {
 public:
  Recorder() {
    app_telemetry::SetRecorderForTesting([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~Recorder() { app_telemetry::SetRecorderForTesting(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that start with `prefix` ("event ", "report ", "span-").
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind(prefix, 0) == 0)
        out.push_back(l);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
