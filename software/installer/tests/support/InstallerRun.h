#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// The built installer, build/bin/Installer.
std::filesystem::path InstallerPath();

// One run of the real installer as a shell command line: `env` clears `unset` and sets `set`
// (an isolated user's environment and the services', usually), then `prefix` (a limit, a
// private mount) runs `program` with `arguments`, its standard error to `stderr_file`. The
// session bus of whoever runs the tests is always cleared unless `set` names one, so that a
// run never pins to their desktop's panel.
struct InstallerRun {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset;
  std::string prefix;
  std::filesystem::path program = InstallerPath();
  std::vector<std::string> arguments;
  std::filesystem::path stderr_file;  // empty: the test's own

  // Adds `variables` to `set`, replacing those of the same name.
  InstallerRun& With(const std::map<std::string, std::string>& variables);
  // The command line, starting with "exec" so that the shell becomes the installer.
  std::string Command() const;
  // The same run as an argument vector for a direct start (env, then the installer; env
  // becomes the installer, so the child's id is the installer's); without `prefix` and
  // `stderr_file`.
  std::vector<std::string> Argv() const;
  // Runs it to its end: the exit status, -1 when it did not exit normally.
  int Wait() const;
};

}  // namespace test_support
