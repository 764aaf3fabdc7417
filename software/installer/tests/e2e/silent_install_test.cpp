#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ReleaseServer.h"
#include "support/FakePlasmaShell.h"
#include "support/Files.h"
#include "support/InstallerRun.h"
#include "support/IsolatedUser.h"
#include "support/ReleaseServerFixture.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::Shell;

// The tree with its files' run bits: an installed browser must be runnable as well as whole.
test_support::TreeSnapshot InstalledTree(const fs::path& root) {
  return test_support::Snapshot(root, test_support::RunBit::kRecorded);
}

// One isolated desktop user (HOME, XDG folders, temporary folder, a private favourites store
// with the legacy browser pinned), the demo package, and the release server serving it.
class E2eInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_.Make();
    for (const fs::path& dir : {user_.home() / "Desktop", user_.config() / "glib-2.0/settings",
                                root_ / "schemas", root_ / "server"})
      fs::create_directories(dir);
    fs::copy_file(fs::path(ZELVON_TEST_DATA) / "gsettings" / "org.gnome.shell.gschema.xml",
                  root_ / "schemas" / "org.gnome.shell.gschema.xml");
    fs::copy_file("/usr/share/glib-2.0/schemas/org.cinnamon.gschema.xml",
                  root_ / "schemas" / "org.cinnamon.gschema.xml");
    ASSERT_EQ(Shell("glib-compile-schemas '" + (root_ / "schemas").string() + "'"), 0);
    std::ofstream(user_.config() / "glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\nfavorite-apps=['org.gnome.Nautilus.desktop', "
           "'Zelvon-nwjs.desktop']\n\n"
           "[org/cinnamon]\nfavorite-apps=['nemo.desktop', 'Zelvon-nwjs.desktop']\n";

    package_ = root_ / "server" / "zelvon-package.exe";
    ASSERT_EQ(Shell(std::string(ZELVON_TOOLS_DIR) + "/make-demo-package --bin '" + ZELVON_BIN_DIR +
                    "' '" + package_.string() + "'"),
              0);
    // What an independent extractor makes of the package: the install folder must equal it.
    ASSERT_EQ(
        Shell("7zz x -y -o'" + (root_ / "expected").string() + "' '" + package_.string() + "'"), 0);
    std::ofstream(root_ / "server" / "license.rtf") << "{\\rtf1 Licence}";

    installer_ = root_ / "Installer_12_34";
    fs::copy_file(test_support::InstallerPath(), installer_);
    install_dir_ = user_.install_dir();
  }

  void TearDown() override { StopServer(); }

  void StartServer(const fs::path& package) {
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = package;
    options.license = root_ / "server" / "license.rtf";
    server_ = test_support::StartReleaseServer(std::move(options));
    ASSERT_TRUE(server_);
  }
  void StopServer() {
    if (server_)
      server_->Stop();
    server_.reset();
  }

  // Runs the installer silently in the isolated user's environment (on GNOME unless `desktop`
  // says otherwise); its exit status.
  int RunInstaller(const std::map<std::string, std::string>& desktop = {
                       {"XDG_CURRENT_DESKTOP", "GNOME"}}) {
    test_support::InstallerRun run;
    run.With(user_.Environment())
        .With(test_support::ServiceEnvironment(*server_))
        .With(desktop)
        .With({
            {"GSETTINGS_BACKEND", "keyfile"},
            {"GSETTINGS_SCHEMA_DIR", (root_ / "schemas").string()},
            {"ZELVON_SENTRY_DSN", ""},
            {"ZELVON_DEMO_LOG", (root_ / "launches.log").string()},
            // A graphical session to start the browser in (the demo browser needs no display).
            {"DISPLAY", ":97"},
            // Run as root, the browser starts only for a desktop user it can trust: here the
            // one who ran sudo, ourselves. Ignored when not root.
            {"SUDO_UID", std::to_string(getuid())},
        });
    run.unset = {"WAYLAND_DISPLAY", "PKEXEC_UID"};
    run.program = installer_;
    run.arguments = {"/s", "--zelnav-args=--foo --bar"};
    return Shell(run.Command());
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

  // The favourites line of `group` ("org/gnome/shell", "org/cinnamon") in the settings file.
  std::string Favorites(const std::string& group = "org/gnome/shell") {
    const std::string keyfile = ReadFile(user_.config() / "glib-2.0/settings/keyfile");
    const std::size_t section = keyfile.find("[" + group + "]\n");
    const std::size_t at =
        section == std::string::npos ? section : keyfile.find("favorite-apps=", section);
    return at == std::string::npos ? "" : keyfile.substr(at, keyfile.find('\n', at) - at);
  }

  // Runs `command` as the isolated user on a desktop that names no desktop environment, with
  // no session bus: its standard output and error, and its exit status in `status`.
  std::string AsUser(const std::string& command, int& status) {
    std::string line =
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u BROWSER -u DISPLAY "
        "-u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: ZELVON_DEMO_LOG=" +
        test_support::Quote(root_ / "launches.log");
    for (const auto& [name, value] : user_.Environment())
      line += " " + name + "=" + test_support::Quote(value);
    line += " " + command + " 2>&1";
    std::string output;
    FILE* pipe = popen(line.c_str(), "r");
    for (char chunk[512]; pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr;)
      output += chunk;
    status = pipe == nullptr ? -1 : pclose(pipe);
    return output;
  }

  bool WorkFolderLeft() {
    for (const auto& entry : fs::directory_iterator(user_.tmp()))
      if (entry.path().filename().string().rfind("zelnav_", 0) == 0)
        return true;
    return false;
  }

  test_support::TempRoot temp_{"e2e_"};
  const fs::path root_ = temp_.path();
  test_support::IsolatedUser user_{root_};
  fs::path package_, installer_, install_dir_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

const std::vector<std::string> kExpectedBrowserArgs = {"--foo", "--bar", "--set-partner-id=12",
                                                       "--set-campaign-id=34"};

// A silent install puts exactly the package's files into the install folder, starts the browser
// with the forwarded arguments and the identifiers from the installer's name, writes both
// shortcuts, pins the browser in place of the legacy one, removes its work folder and exits 0.
TEST_F(E2eInstallTest, InstallsRegistersAndStartsTheBrowser) {
  StartServer(package_);
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(InstalledTree(install_dir_), InstalledTree(root_ / "expected"));
  const auto launches = WaitForLaunches(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], kExpectedBrowserArgs);
  EXPECT_TRUE(fs::is_regular_file(user_.home() / "Desktop/Zelvon.desktop"));
  EXPECT_TRUE(fs::is_regular_file(user_.data() / "applications/Zelvon.desktop"));
  EXPECT_EQ(Favorites(), "favorite-apps=['org.gnome.Nautilus.desktop', 'Zelvon.desktop']");
  EXPECT_FALSE(WorkFolderLeft());
  EXPECT_EQ(test_support::BodyRequests(*server_, "/download/zelvon-package.exe").size() +
                server_->RequestsTo(std::string(release_server::kManifestPath)).size(),
            2u);
}

// On Cinnamon (its own schema) the silent install pins the browser in place of the legacy one
// in Cinnamon's favourites, and GNOME's stay as they were.
TEST_F(E2eInstallTest, PinsOnCinnamon) {
  StartServer(package_);
  ASSERT_EQ(RunInstaller({{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}), 0);
  EXPECT_EQ(Favorites("org/cinnamon"), "favorite-apps=['nemo.desktop', 'Zelvon.desktop']");
  EXPECT_EQ(Favorites(), "favorite-apps=['org.gnome.Nautilus.desktop', 'Zelvon-nwjs.desktop']");
  EXPECT_EQ(WaitForLaunches(1).size(), 1u);
}

// On KDE Plasma the silent install sends its scripts to the shell on the session bus (here the
// stand-in, which runs them against fake panels): the browser is pinned to the task manager
// in place of the legacy launcher, and no GSettings list changes.
TEST_F(E2eInstallTest, PinsOnKdePlasma) {
  test_support::FakePlasmaShell shell(root_ / "plasma");
  shell.SetState(R"({"panels": [{"widgets": [{"type": "org.kde.plasma.icontasks",
      "config": {"General": {"launchers": ["applications:org.kde.dolphin.desktop",
                                           "applications:Zelvon-nwjs.desktop"]}}}]}]})");
  StartServer(package_);
  ASSERT_EQ(
      RunInstaller({{"XDG_CURRENT_DESKTOP", "KDE"}, {"DBUS_SESSION_BUS_ADDRESS", shell.address()}}),
      0);
  EXPECT_EQ(shell.Launchers(0, 0), (std::vector<std::string>{"applications:org.kde.dolphin.desktop",
                                                             "applications:Zelvon.desktop"}));
  EXPECT_EQ(shell.Scripts().size(), 2u);  // the pin and the legacy unpin
  EXPECT_EQ(Favorites(), "favorite-apps=['org.gnome.Nautilus.desktop', 'Zelvon-nwjs.desktop']");
  EXPECT_EQ(Favorites("org/cinnamon"), "favorite-apps=['nemo.desktop', 'Zelvon-nwjs.desktop']");
  EXPECT_EQ(WaitForLaunches(1).size(), 1u);
}

// A second install over the first replaces the folder as a whole (an old-only file is gone); a
// damaged package then fails and leaves that install exactly as it was.
TEST_F(E2eInstallTest, ReinstallReplacesAndADamagedPackageKeepsTheInstall) {
  StartServer(package_);
  ASSERT_EQ(RunInstaller(), 0);
  std::ofstream(install_dir_ / "old-only.txt") << "from before";
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(InstalledTree(install_dir_), InstalledTree(root_ / "expected"));
  EXPECT_EQ(WaitForLaunches(2).size(), 2u);
  StopServer();

  std::ofstream(install_dir_ / "old-only.txt") << "from before";
  const auto before = InstalledTree(install_dir_);
  std::string damaged = ReadFile(package_);
  for (std::size_t i = damaged.size() - 40; i < damaged.size(); ++i)
    damaged[i] ^= 0x5A;
  const fs::path damaged_path = root_ / "server" / "damaged.exe";
  std::ofstream(damaged_path, std::ios::binary) << damaged;
  StartServer(damaged_path);
  ASSERT_EQ(RunInstaller(), 0);
  EXPECT_EQ(InstalledTree(install_dir_), before);
  EXPECT_FALSE(WorkFolderLeft());
}

// The installed browser is one the desktop can make its default browser and hand links to:
// its entries pass desktop-file-validate, the desktop's own tool sets it as the default
// browser, a link opened by another program reaches it (and only the link: the Exec line adds
// nothing of its own), its icon is in the user's theme at the package's sizes; the uninstall
// mode then takes all of that out again, and the user's other choices stay.
TEST_F(E2eInstallTest, TheDesktopCanMakeItTheDefaultBrowserAndUninstallTakesItOut) {
  const fs::path choices = user_.config() / "mimeapps.list";
  std::ofstream(choices) << "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n";
  StartServer(package_);
  ASSERT_EQ(RunInstaller(), 0);
  ASSERT_EQ(WaitForLaunches(1).size(), 1u);

  const fs::path menu_entry = user_.data() / "applications/Zelvon.desktop";
  int status = 0;
  for (const fs::path& entry : {menu_entry, user_.home() / "Desktop/Zelvon.desktop"}) {
    EXPECT_EQ(AsUser("desktop-file-validate " + test_support::Quote(entry), status), "") << entry;
    EXPECT_EQ(status, 0);
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("\nIcon=zelvon\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" %U\n"), std::string::npos) << text;
  }
  std::vector<std::string> sizes;
  for (const char* size : {"16x16", "32x32", "48x48", "128x128", "256x256"}) {
    if (fs::is_regular_file(user_.data() / "icons/hicolor" / size / "apps/zelvon.png"))
      sizes.push_back(size);
  }
  EXPECT_EQ(sizes.size(), 5u) << ::testing::PrintToString(sizes);

  const std::string entry_before = ReadFile(menu_entry);
  const std::string set = AsUser("xdg-settings set default-web-browser Zelvon.desktop", status);
  EXPECT_EQ(status, 0) << set;
  EXPECT_EQ(AsUser("xdg-mime query default x-scheme-handler/https", status), "Zelvon.desktop\n");
  EXPECT_EQ(AsUser("xdg-settings check default-web-browser Zelvon.desktop", status), "yes\n");
  EXPECT_EQ(ReadFile(menu_entry), entry_before) << "the desktop's tool rewrote the entry";
  const std::string opened = AsUser("gio open https://127.0.0.1/zelvon-link", status);
  EXPECT_EQ(status, 0) << opened;
  const auto launches = WaitForLaunches(2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1], std::vector<std::string>{"https://127.0.0.1/zelvon-link"});

  test_support::InstallerRun uninstall;
  uninstall.With(user_.Environment()).With({{"SUDO_UID", std::to_string(getuid())}});
  uninstall.program = installer_;
  uninstall.arguments = {"--silent-uninstall"};
  ASSERT_EQ(Shell(uninstall.Command()), 0);
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_FALSE(fs::exists(menu_entry));
  EXPECT_FALSE(fs::exists(user_.home() / "Desktop/Zelvon.desktop"));
  for (const auto& file : fs::recursive_directory_iterator(user_.data() / "icons"))
    EXPECT_FALSE(file.is_regular_file()) << file.path();
  EXPECT_EQ(AsUser("xdg-mime query default x-scheme-handler/https", status), "");
  const std::string left = ReadFile(choices);
  EXPECT_EQ(left.find("Zelvon.desktop"), std::string::npos) << left;
  EXPECT_NE(left.find("text/plain=org.gnome.TextEditor.desktop\n"), std::string::npos) << left;
}

}  // namespace
