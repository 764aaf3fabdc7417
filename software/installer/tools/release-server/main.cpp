// release-server --dir DIR [--port N] [--package FILE] [--license FILE] [--fault NAME]...
//                [--lifetime SECONDS]
// Serves the release manifest, the package and the licence over HTTPS on 127.0.0.1 until
// SIGINT or SIGTERM, or until its lifetime (default 900 s) has passed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "ReleaseServer.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "release-server: " << problem << "\n"
            << "usage: release-server --dir DIR [--port N] [--package FILE] [--license FILE]"
               " [--fault NAME]... [--lifetime SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  release_server::Options options;
  long lifetime_seconds = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      return Usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--port") {
      const long port = std::strtol(value.c_str(), nullptr, 10);
      if (port <= 0 || port > 65535)
        return Usage("bad port " + value);
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--package") {
      options.package = value;
    } else if (arg == "--license") {
      options.license = value;
    } else if (arg == "--fault") {
      release_server::Fault fault;
      if (!release_server::ParseFault(value, fault))
        return Usage("unknown fault " + value);
      options.faults.insert(fault);
    } else if (arg == "--lifetime") {
      lifetime_seconds = std::strtol(value.c_str(), nullptr, 10);
      if (lifetime_seconds <= 0)
        return Usage("bad lifetime " + value);
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  if (options.dir.empty())
    return Usage("--dir is required");

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  release_server::ReleaseServer server(options);
  std::string error;
  if (!server.Start(error)) {
    std::cerr << "release-server: " << error << "\n";
    return 1;
  }
  std::cout << "listening " << server.host() << std::endl;

  const timespec timeout{lifetime_seconds, 0};
  sigtimedwait(&signals, nullptr, &timeout);
  server.Stop();
  return 0;
}
