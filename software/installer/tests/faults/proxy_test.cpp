#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SilentInstallFixture.h"
#include "support/ConnectProxy.h"
#include "support/Ports.h"

namespace faults {
namespace {

// A whole silent install through the desktop's proxy: a CONNECT proxy on loopback, named by the
// environment or by GNOME's settings (a key file holding them, read through GIO).
class ProxyTest : public SilentInstallFixture {
 protected:
  void SetUp() override {
    SilentInstallFixture::SetUp();
    MakeBrowserPackage(1 << 20);
    StartServer();
  }
  // One silent run with `extra` variables and no proxy setting of the test's own environment:
  // its exit status and standard error.
  int RunWith(const std::map<std::string, std::string>& extra, std::string& errors) {
    test_support::InstallerRun run;
    run.With(user_->Environment())
        .With(test_support::ServiceEnvironment(*server_))
        .With({{"GSETTINGS_BACKEND", "memory"}})
        .With(extra);
    run.unset = {"DISPLAY",     "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "http_proxy",
                 "https_proxy", "HTTPS_PROXY",     "all_proxy",           "ALL_PROXY",
                 "no_proxy",    "NO_PROXY"};
    run.prefix = "timeout -s KILL 120 ";
    run.arguments = {"/s"};
    run.stderr_file = root_ / "stderr.txt";
    const int status = std::system(run.Command().c_str());
    errors = test_support::ReadFile(root_ / "stderr.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // GNOME's proxy settings in manual mode with an https proxy, as GSettings' key-file back end
  // reads them, and the variables that make GIO use them.
  std::map<std::string, std::string> GnomeManual(std::uint16_t port, const std::string& ignored) {
    const fs::path keyfile = user_->config() / "glib-2.0" / "settings" / "keyfile";
    fs::create_directories(keyfile.parent_path());
    std::ofstream(keyfile) << "[system/proxy]\nmode='manual'\nignore-hosts=" << ignored
                           << "\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" << port << "\n";
    return {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CURRENT_DESKTOP", "GNOME"}};
  }
  // Every request the server saw came through the proxy's tunnels to it, and there was one.
  void ExpectEverythingTunnelled(const test_support::ConnectProxy& proxy) {
    const std::vector<std::string> tunnels = proxy.Tunnels();
    EXPECT_FALSE(tunnels.empty());
    for (const std::string& target : tunnels)
      EXPECT_EQ(target, server_->host());
  }
};

// https_proxy, which libcurl reads by itself: the manifest, the package and the analytics hits
// go through the tunnel, and the browser installs.
TEST_F(ProxyTest, EnvironmentProxyCarriesTheWholeInstall) {
  test_support::ConnectProxy proxy;
  std::string errors;
  EXPECT_EQ(RunWith({{"https_proxy", proxy.url()}}, errors), 0);
  EXPECT_TRUE(BrowserInstalled()) << errors;
  ExpectEverythingTunnelled(proxy);
  EXPECT_GE(proxy.Tunnels().size(), 2u);  // the manifest and the package at least
}

// GNOME's manual mode, which nothing in the environment names: the desktop's answer is used.
TEST_F(ProxyTest, GnomeManualProxyCarriesTheWholeInstall) {
  test_support::ConnectProxy proxy;
  std::string errors;
  EXPECT_EQ(RunWith(GnomeManual(proxy.port(), "@as []"), errors), 0);
  EXPECT_TRUE(BrowserInstalled()) << errors;
  ExpectEverythingTunnelled(proxy);
}

// A host GNOME's settings leave out goes direct.
TEST_F(ProxyTest, HostTheSettingsIgnoreGoesDirect) {
  test_support::ConnectProxy proxy;
  std::string errors;
  EXPECT_EQ(RunWith(GnomeManual(proxy.port(), "['127.0.0.1']"), errors), 0);
  EXPECT_TRUE(BrowserInstalled()) << errors;
  EXPECT_TRUE(proxy.Tunnels().empty());
}

// A proxy that is down fails the manifest's download after its attempts, with the same error as
// a server that cannot be reached, and nothing is installed.
TEST_F(ProxyTest, ProxyDownFailsTheDownload) {
  std::string errors;
  const std::string down = "http://127.0.0.1:" + std::to_string(test_support::ClosedPort());
  EXPECT_EQ(RunWith({{"https_proxy", down}}, errors), 0);
  EXPECT_NE(errors.find("Silent install error (/S) Installer(78): download 87 Invalid download "
                        "url."),
            std::string::npos)
      << errors;
  EXPECT_TRUE(server_->RequestsTo("/download/package.exe").empty());
  ExpectNothingLeft();
}

}  // namespace
}  // namespace faults
