// The caller's share of an analytics hit and of an error report: building the texts and
// handing the request over. The network work happens on the sender threads and is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs/PrivateFiles.h"
#include "telemetry/HitSender.h"
#include "telemetry/HitTarget.h"
#include "telemetry/ReportClient.h"

namespace {

void BM_BuildHitTarget(benchmark::State& state) {
  const EventParams params = {
      {"source", "main-screen"}, {"set default", "true"}, {"import-data", "false"}};
  const telemetry::EventCommon common = telemetry::CurrentEventCommon();
  for (auto _ : state) {
    const std::string json =
        telemetry::BuildEventJson("installer-installButton-click", params, common);
    benchmark::DoNotOptimize(
        telemetry::BuildHitTarget(telemetry::BuildHitParams(json, 1700000000000, 1)));
  }
}
BENCHMARK(BM_BuildHitTarget);

// Handing a hit to the sender (port 9 on loopback refuses: every hit ends at once).
void BM_SendHit(benchmark::State& state) {
  telemetry::HitSender sender("127.0.0.1:9", "");
  for (auto _ : state)
    benchmark::DoNotOptimize(sender.Send("hit/?a=event"));
  sender.Close();
}
BENCHMARK(BM_SendHit);

// A private queue folder under the temporary folder for one benchmark, removed afterwards,
// with client options that send to a refusing loopback port.
class BenchQueue {
 public:
  explicit BenchQueue(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    ok_ = platform::fs::MakePrivateFolder(dir_, error_);
    options_.dsn = *telemetry::ParseDsn("https://0123456789abcdef0123456789abcdef@127.0.0.1:9/1");
    options_.database = dir_;
  }
  ~BenchQueue() { std::filesystem::remove_all(dir_); }
  BenchQueue(const BenchQueue&) = delete;
  BenchQueue& operator=(const BenchQueue&) = delete;

  // False (and the benchmark skipped) when the folder cannot be made.
  bool Ready(benchmark::State& state) {
    if (!ok_)
      state.SkipWithError(error_.message().c_str());
    return ok_;
  }
  const telemetry::ReportClient::Options& options() const { return options_; }

 private:
  std::filesystem::path dir_;
  std::error_code error_;
  bool ok_ = false;
  telemetry::ReportClient::Options options_;
};

// Capturing a report: the event is merged with the scope and stored before it is queued.
void BM_CaptureEvent(benchmark::State& state) {
  BenchQueue queue("telemetry_bench");
  if (!queue.Ready(state))
    return;
  telemetry::ReportClient client(queue.options());
  client.Start();
  client.Scope().SetTag("place", "InstallerEventHandlers(18)");
  for (auto _ : state)
    client.CaptureEvent({{"message", "Browser download failed"}});
  client.Close(std::chrono::milliseconds(0));
}
BENCHMARK(BM_CaptureEvent);

// Starting a client at start-up while earlier runs left a full queue (30 envelopes): the
// caller's share only (run folder, lock, sender thread); taking the envelopes over and sending
// them happen on the sender thread.
void BM_StartWithPendingEnvelopes(benchmark::State& state) {
  BenchQueue queue("telemetry_bench_start");
  if (!queue.Ready(state))
    return;
  {
    telemetry::ReportClient earlier(queue.options());
    earlier.Start();
    for (int i = 0; i < 30; ++i)
      earlier.CaptureEvent({{"message", "Browser download failed"}});
    earlier.Close(std::chrono::milliseconds(0));
  }
  for (auto _ : state) {
    telemetry::ReportClient client(queue.options());
    benchmark::DoNotOptimize(client.Start());
    state.PauseTiming();
    client.Close(std::chrono::milliseconds(0));  // the envelopes stay queued for the next round
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartWithPendingEnvelopes)->Unit(benchmark::kMicrosecond);

}  // namespace
