// installer-env [--user ROOT] [--server-dir DIR] [--telemetry-host HOST]
//
// Prints the environment a run of the installer gets in the tests, one NAME=value a line:
// with --user, the isolated desktop user made afresh below ROOT (home, XDG folders, TMPDIR);
// with --server-dir, the services of the release server that wrote DIR/port and DIR/cert.pem
// (error reports to --telemetry-host when given). Scripts and benchmarks take the tests'
// environment from here.

#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>

#include "support/IsolatedUser.h"
#include "support/ReleaseServerFixture.h"

namespace {

int Usage() {
  std::fputs("usage: installer-env [--user ROOT] [--server-dir DIR] [--telemetry-host HOST]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, server_dir, telemetry_host;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      return Usage();
    if (arg == "--user")
      root = argv[++i];
    else if (arg == "--server-dir")
      server_dir = argv[++i];
    else if (arg == "--telemetry-host")
      telemetry_host = argv[++i];
    else
      return Usage();
  }
  if (root.empty() && server_dir.empty())
    return Usage();
  try {
    std::map<std::string, std::string> env;
    if (!root.empty()) {
      const test_support::IsolatedUser user(root);
      user.Make();
      env = user.Environment();
    }
    if (!server_dir.empty()) {
      std::string port;
      std::ifstream(std::filesystem::path(server_dir) / "port") >> port;
      if (port.empty()) {
        std::fprintf(stderr, "installer-env: no port in %s\n", server_dir.c_str());
        return 1;
      }
      env.merge(test_support::ServiceEnvironment(
          "127.0.0.1:" + port, std::filesystem::path(server_dir) / "cert.pem", telemetry_host));
    }
    for (const auto& [name, value] : env)
      std::printf("%s=%s\n", name.c_str(), value.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "installer-env: %s\n", error.what());
    return 1;
  }
  return 0;
}
