// The installer's extraction and placement on their own, for bench/extract-bench:
//   extract-bench extract PACKAGE DESTINATION       zip::Extract on the package held in memory
//   extract-bench extract-no-tool PACKAGE DEST      the same without the console tool
//   extract-bench extract-tool-normal PACKAGE DEST  the same with the tool at normal priority
//   extract-bench extract-file PACKAGE DESTINATION  the extraction of the package file alone
//   extract-bench move UNPACKED INSTALL             MoveIntoInstallFolder
// DESTINATION must lie in a folder whose name starts with "zelnav_", as the engine's does.
// Prints the seconds and the process's peak memory; exits 1 when the operation fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/Extract.h"
#include "engine/Placement.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: extract-bench "
                 "extract|extract-no-tool|extract-tool-normal|extract-file|move FROM TO\n");
    return 2;
  }
  std::string mode = argv[1];
  std::vector<std::uint8_t> package;
  if (mode == "extract-no-tool" || mode == "extract-tool-normal") {
    zip::SetConsoleToolModeForTesting(mode == "extract-no-tool"
                                          ? zip::ConsoleToolMode::kNone
                                          : zip::ConsoleToolMode::kNormalPriority);
    mode = "extract";
  }
  if (mode == "extract") {
    // One read into a buffer of the file's size, as the download leaves the package in memory.
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    package.resize(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
    if (!in) {
      std::fprintf(stderr, "extract-bench: cannot read %s\n", argv[2]);
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  std::error_code ec;
  if (mode == "extract") {
    StepError failure;
    ok = zip::Extract(package, argv[3], failure, nullptr, {});
    ec = failure.code;
  } else if (mode == "extract-file") {
    ok = zip::ExtractArchiveFile(argv[2], argv[3], nullptr, nullptr);
  } else if (mode == "move") {
    ok = MoveIntoInstallFolder(argv[2], argv[3], ec);
  } else {
    std::fprintf(stderr, "extract-bench: unknown mode %s\n", mode.c_str());
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s %.3f s, peak memory %.1f MiB%s%s\n", mode.c_str(), seconds,
              usage.ru_maxrss / 1024.0, ok ? "" : ", failed: ", ok ? "" : ec.message().c_str());
  return ok ? 0 : 1;
}
