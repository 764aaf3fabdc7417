#include "TestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stop_token>

#include "Crypto.h"
#include "support/Files.h"
#include "support/ReleaseServerFixture.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

fs::path& Dir() {
  static fs::path dir;
  return dir;
}

std::unique_ptr<release_server::ReleaseServer>& Configured() {
  static std::unique_ptr<release_server::ReleaseServer> server;
  return server;
}

// Runs before any test reads the configuration, which is fixed on first use.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    Dir() = fs::temp_directory_path() / ("zelvon-engine-tests-" + std::to_string(getpid()));
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    std::string error;
    ASSERT_TRUE(release_server::EnsureCertificate(Dir() / "cert.pem", Dir() / "key.pem", error))
        << error;
    setenv("ZELVON_CA_BUNDLE", (Dir() / "cert.pem").c_str(), 1);

    const fs::path license = Dir() / "license.rtf";
    std::ofstream(license) << "{\\rtf1\\ansi Licence}";
    release_server::Options options;
    options.dir = Dir();
    options.package = MakePackage("configured-package.exe", 300 * 1024 + 7);
    options.license = license;
    Configured() = std::make_unique<release_server::ReleaseServer>(options);
    ASSERT_TRUE(Configured()->Start(error)) << error;
    setenv("ZELVON_UPDATE_HOST", Configured()->host().c_str(), 1);
    setenv("ZELVON_LICENSE_HOST", Configured()->host().c_str(), 1);
  }
  void TearDown() override {
    Configured().reset();
    std::error_code ignored;
    fs::remove_all(Dir(), ignored);
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

fs::path ProcessDir() {
  return Dir();
}

release_server::ReleaseServer& ConfiguredServer() {
  return *Configured();
}

fs::path MakePackage(const std::string& name, std::size_t size) {
  const fs::path path = Dir() / name;
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

ByteBuffer ReadBytes(const fs::path& path) {
  const std::string bytes = test_support::ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

std::unique_ptr<release_server::ReleaseServer> StartServer(release_server::Options options) {
  if (options.dir.empty())
    options.dir = Dir();
  return test_support::StartReleaseServer(std::move(options));
}

void RecordingProgress::SetCurrent(std::uint64_t value) {
  currents.push_back(value);
  if (stop_on_first_current != nullptr)
    stop_on_first_current->request_stop();
}

}  // namespace engine_test
