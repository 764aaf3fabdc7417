#include "support/InstallerRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/Files.h"

namespace test_support {

std::filesystem::path InstallerPath() {
  return std::filesystem::path(ZELVON_BIN_DIR) / "Installer";
}

InstallerRun& InstallerRun::With(const std::map<std::string, std::string>& variables) {
  for (const auto& [name, value] : variables)
    set[name] = value;
  return *this;
}

namespace {

// `unset`, and the session bus unless `set` names one.
std::vector<std::string> Cleared(const InstallerRun& run) {
  std::vector<std::string> names = run.unset;
  if (run.set.count("DBUS_SESSION_BUS_ADDRESS") == 0)
    names.push_back("DBUS_SESSION_BUS_ADDRESS");
  return names;
}

}  // namespace

std::string InstallerRun::Command() const {
  std::string command = "exec env";
  for (const std::string& name : Cleared(*this))
    command += " -u " + name;
  for (const auto& [name, value] : set)
    command += " " + name + "=" + Quote(value);
  command += " " + prefix + Quote(program);
  for (const std::string& argument : arguments)
    command += " " + Quote(argument);
  if (!stderr_file.empty())
    command += " 2>" + Quote(stderr_file);
  return command;
}

std::vector<std::string> InstallerRun::Argv() const {
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const std::string& name : Cleared(*this))
    argv.insert(argv.end(), {"-u", name});
  for (const auto& [name, value] : set)
    argv.push_back(name + "=" + value);
  argv.push_back(program.string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

int InstallerRun::Wait() const {
  const int status = std::system(Command().c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
