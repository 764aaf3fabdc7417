// What the installer's own faces cost a starting process: a whole run of the font probe (start,
// fontconfig, the first screen's picture rendered and its texts measured, exit) with and without
// them. Run it with
// --benchmark_repetitions to see the spread on a loaded machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace {

// One run of the probe in `mode` with its output thrown away; false when it failed.
bool RunProbe(const char* mode) {
  std::string probe = ZELVON_FONT_PROBE;
  std::string arg = mode;
  char* argv[] = {probe.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_ProbeRun(benchmark::State& state, const char* mode) {
  for (auto _ : state) {
    if (!RunProbe(mode)) {
      state.SkipWithError("the font probe failed");
      return;
    }
  }
}

BENCHMARK_CAPTURE(BM_ProbeRun, system_faces, "system")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ProbeRun, embedded_faces, "embedded")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
