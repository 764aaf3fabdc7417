#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ReleaseServer.h"
#include "engine/Download.h"
#include "engine/InstallState.h"
#include "progress/ProgressIndicator.h"
#include "support/Ports.h"

namespace engine_test {

// The folder of this test process: the shared certificate (ZELVON_CA_BUNDLE points at it),
// packages and server logs. Removed when the process ends.
std::filesystem::path ProcessDir();

// The server that ZELVON_UPDATE_HOST and ZELVON_LICENSE_HOST name for this process; it serves
// Package() and a licence. Tests switch its faults and reset them afterwards.
release_server::ReleaseServer& ConfiguredServer();

// A package file of `size` deterministic bytes in ProcessDir(); its content as well.
std::filesystem::path MakePackage(const std::string& name, std::size_t size);
// The file's bytes as a buffer (test_support::ReadFile's content).
ByteBuffer ReadBytes(const std::filesystem::path& path);

// A further server on its own port, with the shared certificate.
std::unique_ptr<release_server::ReleaseServer> StartServer(release_server::Options options);

using test_support::ClosedPort;

// Records what a download reports; may request a stop at a chosen point.
class RecordingProgress : public ProgressIndicator {
 public:
  void SetTotal(std::uint64_t total) override { totals.push_back(total); }
  void SetCurrent(std::uint64_t value) override;
  void Advance(std::uint64_t) override {}
  void NextStep() override { ++next_steps; }
  std::uint64_t GetCurrent() const override { return currents.empty() ? 0 : currents.back(); }
  std::uint64_t GetTotal() const override { return totals.empty() ? 0 : totals.back(); }
  double GetPercent() const override { return 0; }
  std::uint16_t GetStepCount() const override { return 2; }
  std::uint16_t GetStep() const override { return 1; }

  std::vector<std::uint64_t> totals;
  std::vector<std::uint64_t> currents;
  int next_steps = 0;
  std::stop_source* stop_on_first_current = nullptr;
};

// The notifications of an install that downloads, extracts, moves and registers without error.
inline const std::vector<std::pair<InstallState, InstallState>> kWholeInstall = {
    {InstallState::idle, InstallState::downloading},
    {InstallState::downloading, InstallState::waiting_to_finish},
    {InstallState::waiting_to_finish, InstallState::extracting},
    {InstallState::extracting, InstallState::moving},
    {InstallState::moving, InstallState::registering},
    {InstallState::registering, InstallState::finished}};

// A bridge that records every notification and answers errors from a script; safe to read once
// the phase that notifies has returned.
struct Recorder {
  std::vector<std::pair<InstallState, InstallState>> transitions;
  std::vector<std::error_code> errors;
  std::vector<std::error_code> causes;  // beside each error, empty when none is known
  std::vector<bool> answers;            // onError's answers in turn; false once they run out

  NotificationBridge Bridge() {
    return {[this](InstallState from, InstallState to) { transitions.emplace_back(from, to); },
            [this](const StepError& error) {
              errors.push_back(error.code);
              causes.push_back(error.cause);
              return errors.size() <= answers.size() && answers[errors.size() - 1];
            }};
  }
};

}  // namespace engine_test
