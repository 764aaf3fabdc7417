// Downloads one file of 256 MiB (or the size in MiB given as the first argument) from the
// loopback release server through DownloadToMemory and with `curl -s -o /dev/null`, three
// times each, alternating, and prints the median times, their ratio (goal <= 1.10) and the
// process's peak resident memory (goal <= file size + 16 MiB). With the body's SHA-512 as well:
// computed while it arrives, computed after it has arrived, and `curl | sha512sum`.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Download.h"
#include "platform/hash/Sha512.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void WritePackage(const fs::path& path, std::size_t mib) {
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t state = 88172645463325252ull;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const fs::path dir =
      fs::temp_directory_path() / ("zelvon-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path package = dir / "package.bin";
  WritePackage(package, mib);

  const std::string server = ZELVON_BIN_DIR "/release-server";
  std::vector<std::string> args = {
      server, "--dir", (dir / "srv").string(), "--package", package.string(), "--lifetime", "600"};
  std::vector<char*> argv_server;
  for (auto& arg : args)
    argv_server.push_back(arg.data());
  argv_server.push_back(nullptr);
  pid_t server_pid = 0;
  if (posix_spawn(&server_pid, server.c_str(), nullptr, nullptr, argv_server.data(), environ) !=
      0) {
    std::fprintf(stderr, "cannot start %s\n", server.c_str());
    return 1;
  }
  const fs::path port_file = dir / "srv" / "port";
  for (int i = 0; i < 500 && !fs::exists(port_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string port;
  std::getline(std::ifstream(port_file), port);
  const std::string cert = (dir / "srv" / "cert.pem").string();
  setenv("ZELVON_CA_BUNDLE", cert.c_str(), 1);
  const std::string url = "https://127.0.0.1:" + port + "/download/package.bin";
  const std::string curl = "curl -s -o /dev/null --cacert " + cert + " " + url;

  const std::string curl_hash = "curl -s --cacert " + cert + " " + url + " | sha512sum >/dev/null";

  std::vector<double> ours, theirs, hashed_while, hashed_after, theirs_hashed;
  const long baseline_kib = PeakResidentKiB();
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    std::error_code error;
    {
      const auto bytes = DownloadToMemory(url, error, {}, nullptr);
      ok = ok && !error && bytes.size() == mib << 20;
    }
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    ok = ok && std::system(curl.c_str()) == 0;
    theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    start = Clock::now();
    {
      std::string sha512;
      const auto bytes = DownloadToMemory(url, error, {}, nullptr, {}, &sha512);
      ok = ok && !error && sha512.size() == 88;
    }
    hashed_while.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    {
      const auto bytes = DownloadToMemory(url, error, {}, nullptr);
      ok = ok && !error && platform::hash::Sha512Base64(bytes).size() == 88;
    }
    hashed_after.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    ok = ok && std::system(curl_hash.c_str()) == 0;
    theirs_hashed.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const long peak_kib = PeakResidentKiB();
  kill(server_pid, SIGTERM);
  waitpid(server_pid, nullptr, 0);
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a download failed\n");
    return 1;
  }

  const double ratio = Median(ours) / Median(theirs);
  const double file_mib = static_cast<double>(mib);
  const double peak_mib = peak_kib / 1024.0;
  std::printf("file: %zu MiB over loopback HTTPS\n", mib);
  std::printf("DownloadToMemory median: %.3f s (%.0f MiB/s)\n", Median(ours),
              file_mib / Median(ours));
  std::printf("curl -s -o /dev/null median: %.3f s (%.0f MiB/s)\n", Median(theirs),
              file_mib / Median(theirs));
  std::printf("time ratio: %.3f (goal <= 1.10) %s\n", ratio, ratio <= 1.10 ? "ok" : "MISSED");
  std::printf(
      "with SHA-512: while it arrives %.3f s, after it has arrived %.3f s, "
      "curl | sha512sum %.3f s; ratio to curl -o /dev/null %.3f, to curl | sha512sum %.3f\n",
      Median(hashed_while), Median(hashed_after), Median(theirs_hashed),
      Median(hashed_while) / Median(theirs), Median(hashed_while) / Median(theirs_hashed));
  std::printf(
      "peak resident memory: %.1f MiB, %.1f MiB before the downloads (goal <= %.0f MiB) %s\n",
      peak_mib, baseline_kib / 1024.0, file_mib + 16, peak_mib <= file_mib + 16 ? "ok" : "MISSED");
  return 0;
}
