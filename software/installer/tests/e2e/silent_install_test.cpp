#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ReleaseServer.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every entry below `root`: path -> "<dir>", "-> target", or mode and bytes of the file.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root))
    return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[rel] = "<dir>";
    } else {
      const bool executable =
          (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      tree[rel] = (executable ? "x " : "- ") +
                  std::to_string(std::hash<std::string>{}(ReadFile(entry.path())));
    }
  }
  return tree;
}

// One isolated desktop user (HOME, XDG folders, temporary folder, a private favourites store
// with the legacy browser pinned), the demo package, and the release server serving it.
class SilentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("e2e_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* dir : {"home/Desktop", "home/.config/glib-2.0/settings", "home/.local/share",
                            "tmp", "run", "schemas", "server"})
      fs::create_directories(root_ / dir);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::copy_file(fs::path(ZELVON_TEST_DATA) / "gsettings" / "org.gnome.shell.gschema.xml",
                  root_ / "schemas" / "org.gnome.shell.gschema.xml");
    ASSERT_EQ(Shell("glib-compile-schemas '" + (root_ / "schemas").string() + "'"), 0);
    std::ofstream(root_ / "home/.config/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\nfavorite-apps=['org.gnome.Nautilus.desktop', "
           "'Zelvon-nwjs.desktop']\n";

    package_ = root_ / "server" / "zelvon-package.exe";
    ASSERT_EQ(Shell(std::string(ZELVON_TOOLS_DIR) + "/make-demo-package --bin '" + ZELVON_BIN_DIR +
                    "' '" + package_.string() + "'"),
              0);
    // What an independent extractor makes of the package: the install folder must equal it.
    ASSERT_EQ(
        Shell("7zz x -y -o'" + (root_ / "expected").string() + "' '" + package_.string() + "'"), 0);
    std::ofstream(root_ / "server" / "license.rtf") << "{\\rtf1 Licence}";

    installer_ = root_ / "Installer_12_34";
    fs::copy_file(fs::path(ZELVON_BIN_DIR) / "Installer", installer_);
    install_dir_ = root_ / "home/.local/share/Zelvon Software/Zelnav";
  }

  void TearDown() override {
    StopServer();
    fs::remove_all(root_);
  }

  void StartServer(const fs::path& package) {
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = package;
    options.license = root_ / "server" / "license.rtf";
    server_ = std::make_unique<release_server::ReleaseServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  void StopServer() {
    if (server_)
      server_->Stop();
    server_.reset();
  }

  // Runs the installer silently in the isolated user's environment; its exit status.
  int RunInstaller() {
    const fs::path home = root_ / "home";
    const std::map<std::string, std::string> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"XDG_RUNTIME_DIR", (root_ / "run").string()},
        {"TMPDIR", (root_ / "tmp").string()},
        {"GSETTINGS_BACKEND", "keyfile"},
        {"GSETTINGS_SCHEMA_DIR", (root_ / "schemas").string()},
        {"ZELVON_UPDATE_HOST", server_->host()},
        {"ZELVON_LICENSE_HOST", server_->host()},
        {"ZELVON_ANALYTICS_HOST", server_->host()},
        {"ZELVON_CA_BUNDLE", server_->cert_path().string()},
        {"ZELVON_SENTRY_DSN", ""},
        {"ZELVON_DEMO_LOG", (root_ / "launches.log").string()},
        // A graphical session to start the browser in (the demo browser needs no display).
        {"DISPLAY", ":97"},
    };
    std::string command = "env -u WAYLAND_DISPLAY -u SUDO_UID -u PKEXEC_UID";
    for (const auto& [name, value] : env)
      command += " " + name + "='" + value + "'";
    command += " '" + installer_.string() + "' /s '--zelnav-args=--foo --bar'";
    return Shell(command);
  }

  // The launch records the demo browser wrote: one argument list per start.
  std::vector<std::vector<std::string>> WaitForLaunches(std::size_t count) {
    std::vector<std::vector<std::string>> launches;
    for (int i = 0; i < 1000; ++i) {  // bounded wait for the detached browser, not a timing check
      launches.clear();
      std::ifstream in(root_ / "launches.log");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("launch ", 0) == 0)
          launches.emplace_back();
        else if (line.rfind("cwd=", 0) == 0 && !launches.empty())
          EXPECT_EQ(line, "cwd=" + install_dir_.string());
        else if (line.rfind("arg=", 0) == 0 && !launches.empty())
          launches.back().push_back(line.substr(4));
      }
      if (launches.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return launches;
  }

  std::string Favorites() {
    const std::string keyfile = ReadFile(root_ / "home/.config/glib-2.0/settings/keyfile");
    const std::size_t at = keyfile.find("favorite-apps=");
    return at == std::string::npos ? "" : keyfile.substr(at, keyfile.find('\n', at) - at);
  }

  bool WorkFolderLeft() {
    for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
      if (entry.path().filename().string().rfind("zelnav_", 0) == 0)
        return true;
    return false;
  }

  fs::path root_, package_, installer_, install_dir_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

const std::vector<std::string> kExpectedBrowserArgs = {"--foo", "--bar", "--set-partner-id=12",
                                                       "--set-campaign-id=34"};

// A silent install puts exactly the package's files into the install folder, starts the browser
// with the forwarded arguments and the identifiers from the installer's name, writes both
// shortcuts, pins the browser in place of the legacy one, removes its work folder and exits 0.
TEST_F(SilentInstallTest, InstallsRegistersAndStartsTheBrowser) {
  StartServer(package_);
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(Tree(install_dir_), Tree(root_ / "expected"));
  const auto launches = WaitForLaunches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], kExpectedBrowserArgs);
  EXPECT_TRUE(fs::is_regular_file(root_ / "home/Desktop/Zelvon.desktop"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "home/.local/share/applications/Zelvon.desktop"));
  EXPECT_EQ(Favorites(), "favorite-apps=['org.gnome.Nautilus.desktop', 'Zelvon.desktop']");
  EXPECT_FALSE(WorkFolderLeft());
  EXPECT_EQ(server_->RequestsTo("/download/zelvon-package.exe").size() +
                server_->RequestsTo(std::string(release_server::kManifestPath)).size(),
            2u);
}

// A second install over the first replaces the folder as a whole (an old-only file is gone); a
// damaged package then fails and leaves that install exactly as it was.
TEST_F(SilentInstallTest, ReinstallReplacesAndADamagedPackageKeepsTheInstall) {
  StartServer(package_);
  ASSERT_EQ(RunInstaller(), 0);
  std::ofstream(install_dir_ / "old-only.txt") << "from before";
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(Tree(install_dir_), Tree(root_ / "expected"));
  EXPECT_EQ(WaitForLaunches(2).size(), 2u);
  StopServer();

  std::ofstream(install_dir_ / "old-only.txt") << "from before";
  const auto before = Tree(install_dir_);
  std::string damaged = ReadFile(package_);
  for (std::size_t i = damaged.size() - 40; i < damaged.size(); ++i)
    damaged[i] ^= 0x5A;
  const fs::path damaged_path = root_ / "server" / "damaged.exe";
  std::ofstream(damaged_path, std::ios::binary) << damaged;
  StartServer(damaged_path);
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(Tree(install_dir_), before);
  EXPECT_FALSE(WorkFolderLeft());
}

}  // namespace
