// 7z extraction of arbitrary bytes into a folder: whatever the archive says, nothing is written
// outside the destination, every link left there stays inside it, no temporary file remains and
// a failed read says why.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/archive/SevenZip.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Sandbox() {
  // Never destroyed, so the clean-up at exit can still use it.
  static const fs::path* const sandbox = [] {
    auto* path =
        new fs::path(fs::temp_directory_path() / ("zelvon-fuzz-7z-" + std::to_string(getpid())));
    fs::remove_all(*path);
    fs::create_directories(*path / "out");
    // A few bytes can decode to gigabytes: files are capped (a write past the cap fails with
    // EFBIG, an item failure) so that fuzzing never fills the disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{8u << 20, 8u << 20};
    setrlimit(RLIMIT_FSIZE, &cap);
    std::atexit([] { fs::remove_all(Sandbox()); });
    return path;
  }();
  return *sandbox;
}

// Every link below `root` resolves (lexically, from its folder) to a place inside `root`.
void CheckTree(const fs::path& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    FUZZ_CHECK(name.find(".zelvon-") == std::string::npos);  // no temporary file left
    if (!it->is_symlink())
      continue;
    const fs::path resolved =
        (it->path().parent_path() / fs::read_symlink(it->path())).lexically_normal();
    const fs::path relative = resolved.lexically_relative(root);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& sandbox = Sandbox();
  const fs::path archive = sandbox / "package.7z";
  const fs::path out = sandbox / "out";
  const fs::path destination = out / "unpacked_browser";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::archive::ExtractRequest request;
  request.archive = archive;
  request.destination = destination;
  std::uint64_t total = 0;
  std::uint64_t last = 0;
  request.on_total = [&](std::uint64_t value) { total = value; };
  request.on_completed = [&](std::uint64_t value) {
    FUZZ_CHECK(value >= last && value <= total);
    last = value;
  };
  const platform::archive::ExtractReport report = platform::archive::ExtractSevenZip(request);
  FUZZ_CHECK(report.read_whole || !report.failure.empty());
  // Nothing beside the destination in its parent, and the archive file untouched beside it.
  for (const fs::directory_entry& entry : fs::directory_iterator(out))
    FUZZ_CHECK(entry.path() == destination);
  FUZZ_CHECK(fs::file_size(archive) == size);
  if (fs::exists(fs::symlink_status(destination))) {
    FUZZ_CHECK(fs::is_directory(fs::symlink_status(destination)));
    CheckTree(destination);
  }
  fs::remove_all(destination);
  return 0;
}
