// Stand-in for the browser and its uninstaller in the process tests; plain POSIX, no project code.
//
// Installed as "Uninstall Zelvon.exe": writes its argument vector, one element a line, to
// $FAKE_UNINSTALL_RECORD; then, when $FAKE_UNINSTALL_RELEASE names a file, copies itself next to
// that file, starts the copy detached (new session, orphaned at once) and exits. The copy waits
// until the original has been reaped, writes its pid to "<release>.started", waits for the
// release file and exits.
// Under any other name it stays alive until killed, a stand-in for a browser in the background.
// Every wait is bounded so that nothing outlives a failed test for long.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr int kMaxPolls = 12000;  // two minutes

void WriteFileAtomically(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  std::ofstream(temp) << text;
  fs::rename(temp, path);
}

int RunCopy(pid_t original, const fs::path& release) {
  for (int i = 0; i < kMaxPolls && kill(original, 0) == 0; ++i)
    std::this_thread::sleep_for(kPoll);
  WriteFileAtomically(release.string() + ".started", std::to_string(getpid()));
  for (int i = 0; i < kMaxPolls && !fs::exists(release); ++i)
    std::this_thread::sleep_for(kPoll);
  return 0;
}

int RunUninstaller(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i)
    record += std::string(argv[i]) + "\n";
  if (const char* path = std::getenv("FAKE_UNINSTALL_RECORD"))
    WriteFileAtomically(path, record);

  const char* release = std::getenv("FAKE_UNINSTALL_RELEASE");
  if (release == nullptr)
    return 0;
  const fs::path copy = fs::path(release).parent_path() / "Un_A.exe";
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  const std::string original = std::to_string(getpid());
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    if (fork() == 0) {
      execl(copy.c_str(), "Un_A.exe", "--copy", original.c_str(), release, nullptr);
      _exit(127);
    }
    _exit(0);
  }
  return 0;  // the middle process is reaped by whoever waits for this tree
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--copy")
    return RunCopy(static_cast<pid_t>(std::atoi(argv[2])), argv[3]);
  if (fs::path(argv[0]).filename() == "Uninstall Zelvon.exe")
    return RunUninstaller(argc, argv);
  for (int i = 0; i < kMaxPolls; ++i)
    std::this_thread::sleep_for(kPoll);
  return 0;
}
