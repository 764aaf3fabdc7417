// The caller's share of an analytics hit and of an error report: building the texts and
// handing the request over. The network work happens on the sender threads and is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/PrivateFiles.h"
#include "telemetry/HitSender.h"
#include "telemetry/HitTarget.h"
#include "telemetry/ReportClient.h"

namespace {

void BM_BuildHitTarget(benchmark::State& state) {
  const EventParams params = {{"source", "main-screen"}, {"set default", "true"}, {"import-data", "false"}};
  const telemetry::EventCommon common = telemetry::CurrentEventCommon();
  for (auto _ : state) {
    const std::string json = telemetry::BuildEventJson("installer-installButton-click", params, common);
    benchmark::DoNotOptimize(telemetry::BuildHitTarget(telemetry::BuildHitParams(json, 1700000000000, 1)));
  }
}
BENCHMARK(BM_BuildHitTarget);

// Handing a hit to the sender (port 9 on loopback refuses: every hit ends at once).
void BM_SendHit(benchmark::State& state) {
  telemetry::HitSender sender("127.0.0.1:9", "");
  for (auto _ : state) benchmark::DoNotOptimize(sender.Send("hit/?a=event"));
  sender.Close();
}
BENCHMARK(BM_SendHit);

// Capturing a report: the event is merged with the scope and stored before it is queued.
void BM_CaptureEvent(benchmark::State& state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("telemetry_bench_" + std::to_string(getpid()));
  std::error_code error;
  if (!platform::fs::MakePrivateFolder(dir, error)) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  telemetry::ReportClient::Options options;
  options.dsn = *telemetry::ParseDsn("https://0123456789abcdef0123456789abcdef@127.0.0.1:9/1");
  options.database = dir;
  {
    telemetry::ReportClient client(options);
    client.Start();
    client.SetTag("place", "InstallerEventHandlers(18)");
    for (auto _ : state) client.CaptureEvent({{"message", "Browser download failed"}});
    client.Close(std::chrono::milliseconds(0));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CaptureEvent);

// Starting a client at start-up while earlier runs left a full queue (30 envelopes): the
// caller's share only (run folder, lock, sender thread); taking the envelopes over and sending
// them happen on the sender thread.
void BM_StartWithPendingEnvelopes(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("telemetry_bench_start_" + std::to_string(getpid()));
  std::error_code error;
  if (!platform::fs::MakePrivateFolder(dir, error)) {
    state.SkipWithError(error.message().c_str());
    return;
  }
  telemetry::ReportClient::Options options;
  options.dsn = *telemetry::ParseDsn("https://0123456789abcdef0123456789abcdef@127.0.0.1:9/1");
  options.database = dir;
  {
    telemetry::ReportClient earlier(options);
    earlier.Start();
    for (int i = 0; i < 30; ++i) earlier.CaptureEvent({{"message", "Browser download failed"}});
    earlier.Close(std::chrono::milliseconds(0));
  }
  for (auto _ : state) {
    telemetry::ReportClient client(options);
    benchmark::DoNotOptimize(client.Start());
    state.PauseTiming();
    client.Close(std::chrono::milliseconds(0));  // the envelopes stay queued for the next round
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartWithPendingEnvelopes)->Unit(benchmark::kMicrosecond);

}  // namespace
