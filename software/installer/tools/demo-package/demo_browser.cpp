// A stand-in for the Zelvon browser in demos and tests.
//
// Installed as "Zelvon.exe" it records that it was started: one record appended to the launch
// log ($ZELVON_DEMO_LOG, else $XDG_STATE_HOME/zelvon-demo/launches.log, else
// ~/.local/state/zelvon-demo/launches.log) and a line on standard output. A record is
//   launch pid=<pid>
//   cwd=<working folder>
//   arg=<argument>      (one line per argument)
//   end
// written with one append so that records of concurrent starts never interleave.
//
// Installed as "Uninstall Zelvon.exe" it removes the folder it lives in, as the browser's
// uninstaller does ("/currentuser" and "/S" are accepted).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "system/CommandLine.h"

namespace fs = std::filesystem;

namespace {

fs::path LaunchLog() {
  if (const char* log = std::getenv("ZELVON_DEMO_LOG"); log != nullptr && *log != '\0')
    return log;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
    return fs::path(state) / "zelvon-demo" / "launches.log";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".local/state/zelvon-demo/launches.log";
}

int Uninstall(const fs::path& self) {
  const fs::path folder = self.parent_path();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) {
    std::cerr << "Uninstall Zelvon: cannot remove " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << "Uninstall Zelvon: removed " << folder << "\n";
  return 0;
}

int Browse(const fs::path& self, const std::vector<std::string>& args) {
  std::error_code ec;
  std::string record =
      "launch pid=" + std::to_string(getpid()) + "\ncwd=" + fs::current_path(ec).string() + "\n";
  for (const std::string& arg : args)
    record += "arg=" + arg + "\n";
  record += "end\n";
  const fs::path log = LaunchLog();
  fs::create_directories(log.parent_path(), ec);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const bool logged =
      fd >= 0 && write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  if (fd >= 0)
    close(fd);

  std::string shown;
  for (const std::string& arg : args)
    shown += " " + QuoteArgument(arg);
  std::cout << "Zelvon (demo browser) is running from " << self.parent_path() << "\n"
            << "  arguments:" << (shown.empty() ? " (none)" : shown) << "\n";
  if (!logged)
    std::cerr << "Zelvon (demo browser): cannot write " << log << "\n";
  return logged ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    self = fs::absolute(argv[0]);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (self.filename().string().rfind("Uninstall", 0) == 0)
    return Uninstall(self);
  return Browse(self, args);
}
