#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Installer/FirstScreen.h"
#include "ReleaseServer.h"
#include "platform/gfx/Bitmap.h"
#include "platform/proc/Spawn.h"
#include "support/Files.h"
#include "support/InstallerRun.h"
#include "support/IsolatedUser.h"
#include "support/Pixels.h"
#include "support/Poll.h"
#include "support/Ports.h"
#include "support/ReleaseServerFixture.h"
#include "support/TempRoot.h"
#include "tools/x11-driver/X11Driver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::Shell;

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test_support::PollUntil(done, limit);
}

// Whether `pid` made a System V shared-memory segment of at least `bytes` (the window's image
// shared with the X server).
bool HasSharedImage(pid_t pid, std::size_t bytes) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key, shmid, perms, size, cpid;
    if ((fields >> key >> shmid >> perms >> size >> cpid) && cpid == pid &&
        static_cast<std::size_t>(size) >= bytes) {
      return true;
    }
  }
  return false;
}

// The analytics actions the collector received, in order of arrival.
std::vector<std::string> Actions(const release_server::ReleaseServer& server) {
  std::vector<std::string> actions;
  for (const auto& request : server.RequestsTo("/hit/")) {
    // d={"action":"installer-...",...}, URL-encoded.
    const std::string key = "%22action%22%3A%22";
    auto at = request.query.find(key);
    if (at == std::string::npos)
      continue;
    at += key.size();
    actions.push_back(request.query.substr(at, request.query.find("%22", at) - at));
  }
  return actions;
}

// A whole interactive install on Xvfb: the installer's real window is driven with real mouse
// clicks (licence link, back, "Instalovat") while the release server plays every service.
class InteractiveInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_.Make();
    fs::create_directories(root_ / "server");
    artifacts_ = ZELVON_ARTIFACTS_DIR;
    fs::create_directories(artifacts_);

    // A display number no other X server holds (its lock file is absent).
    for (int n = 90 + getpid() % 50; display_.empty(); ++n)
      if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        display_ = ":" + std::to_string(n);
    ASSERT_FALSE(platform::proc::SpawnChild(
        {"/usr/bin/Xvfb", display_, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, {},
        &xvfb_));
    ASSERT_TRUE(
        PollUntil([&] { return (driver_ = x11_driver::Driver::Open(display_)) != nullptr; }, 10s));

    const fs::path package = root_ / "server" / "package.exe";
    ASSERT_EQ(Shell(std::string(ZELVON_TOOLS_DIR) + "/make-demo-package --bin '" + ZELVON_BIN_DIR +
                    "' '" + package.string() + "'"),
              0);
    release_server::Options options;
    options.dir = root_ / "server";
    options.package = package;
    options.license = fs::path(ZELVON_TEST_DATA) / "licence" / "word_cp1250.rtf";
    server_ = test_support::StartReleaseServer(std::move(options));
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    StopInstaller();
    driver_.reset();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    if (server_)
      server_->Stop();
  }
  void StopInstaller() {
    if (installer_ > 0) {
      kill(installer_, SIGKILL);
      waitpid(installer_, nullptr, 0);
      installer_ = -1;
    }
    if (trace_ >= 0) {
      close(trace_);
      trace_ = -1;
    }
  }
  // Starts the installer on the display as the isolated user, with `extra` variables and its
  // standard error to `stderr_fd` (-1: the test's own).
  void StartInstaller(const std::map<std::string, std::string>& extra = {}, int stderr_fd = -1) {
    test_support::InstallerRun run;
    run.program = program_;
    run.With(user_.Environment())
        .With(test_support::ServiceEnvironment(*server_))
        .With({
            {"DISPLAY", display_},
            // Run as root, the browser starts only for a desktop user it can trust: here the
            // one who ran sudo, ourselves. Ignored when not root.
            {"SUDO_UID", std::to_string(getuid())},
            {"ZELVON_DEMO_LOG", (root_ / "launches.log").string()},
            {"ZELVON_SENTRY_DSN", ""},
            {"ZELVON_DPI", "96"},
        })
        .With(extra);
    if (stderr_fd < 0) {
      ASSERT_FALSE(platform::proc::SpawnChild(run.Argv(), {}, &installer_));
      return;
    }
    std::vector<char*> argv;
    std::vector<std::string> storage = run.Argv();
    for (std::string& argument : storage)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    installer_ = fork();
    if (installer_ == 0) {
      dup2(stderr_fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(installer_, 0);
  }
  // Starts the installer with ZELVON_TRACE_STARTUP=1 and `extra`, and returns what it writes on
  // standard error up to its first frame's line, read as it comes so that a stop lands right
  // after it ("" when it does not come within 30 s). The read end stays open until the installer
  // has ended, so that its writes never fail.
  std::string StartUntilFirstFrame(const std::map<std::string, std::string>& extra = {}) {
    int trace[2];
    if (pipe2(trace, O_CLOEXEC) != 0)
      return "";
    std::map<std::string, std::string> variables = extra;
    variables["ZELVON_TRACE_STARTUP"] = "1";
    StartInstaller(variables, trace[1]);
    close(trace[1]);
    trace_ = trace[0];
    std::string written;
    const std::string line = "startup: first frame";
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until;) {
      const std::size_t at = written.find(line);
      if (at != std::string::npos && written.find('\n', at) != std::string::npos)
        return written;
      pollfd ready{trace_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0)
        continue;
      char buffer[512];
      const ssize_t n = read(trace_, buffer, sizeof buffer);
      if (n <= 0)
        break;
      written.append(buffer, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "no first frame: " << written;
    return "";
  }
  // Whether the first frame in `trace` was the carried picture.
  static bool FirstFrameWasThePicture(const std::string& trace) {
    const std::size_t at = trace.find("startup: first frame");
    return at != std::string::npos &&
           trace.substr(at, trace.find('\n', at) - at).ends_with(" picture");
  }

  // The installer ended by itself, with 0, and the browser is installed.
  void ExpectInstalledAndEnded() {
    const int status = WaitForExit();
    ASSERT_TRUE(status != -1 && WIFEXITED(status))
        << "the installer did not end; actions: " << ::testing::PrintToString(Actions(*server_));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(user_.install_dir() / "Zelvon.exe"));
  }
  // The installer's exit status once it has ended by itself; -1 when it has not within a minute
  // (TearDown then kills it).
  int WaitForExit() {
    int status = -1;
    if (!PollUntil([&] { return waitpid(installer_, &status, WNOHANG) == installer_; }, 60s))
      return -1;
    installer_ = -1;
    return status;
  }
  // Saves the window as it is on the screen once `ready` holds for its pixels.
  // The installer's window as it is now (a window may be replaced while it starts).
  unsigned long Window() { return driver_->WaitForWindow("Installer", 20s); }
  void Screenshot(const std::string& name,
                  const std::function<bool(const platform::gfx::Bitmap&)>& ready) {
    std::optional<platform::gfx::Bitmap> shot;
    ASSERT_TRUE(PollUntil(
        [&] {
          shot = driver_->Capture(Window());
          return shot && ready(*shot);
        },
        20s))
        << name;
    EXPECT_FALSE(shot->WritePng(artifacts_ / (name + ".png")));
  }
  void WaitForAction(const std::string& action) {
    ASSERT_TRUE(PollUntil(
        [&] {
          auto actions = Actions(*server_);
          return std::find(actions.begin(), actions.end(), action) != actions.end();
        },
        30s))
        << action;
  }

  // Once the package is held (the first click's install goes straight on to extracting),
  // `clicks` clicks on "Instalovat" queued while the installer is stopped; then the install
  // must end by itself with one click event.
  void InstallWithQueuedClicks(int clicks) {
    StartInstaller();
    ASSERT_NE(Window(), 0u);
    Screenshot("queued-" + std::to_string(clicks) + "-first",
               [](const platform::gfx::Bitmap& b) { return b.Pixel(470, 365) == 0xFFCC0000u; });
    WaitForAction("installer-download-success");
    ASSERT_TRUE(driver_->MoveTo(Window(), 541, 375));
    ASSERT_EQ(kill(installer_, SIGSTOP), 0);
    for (int i = 0; i < clicks; ++i) {
      driver_->Button(true);
      driver_->Button(false);
    }
    ASSERT_EQ(kill(installer_, SIGCONT), 0);

    ExpectInstalledAndEnded();
    ASSERT_TRUE(PollUntil([&] { return Actions(*server_).size() >= 4; }, 10s));
    EXPECT_EQ(Actions(*server_), (std::vector<std::string>{
                                     "installer-run",
                                     "installer-download-success",
                                     "installer-installButton-click",
                                     "installer-install-success",
                                 }));
  }

  test_support::TempRoot temp_{"desktop_"};
  const fs::path root_ = temp_.path();
  test_support::IsolatedUser user_{root_};
  fs::path artifacts_;
  fs::path program_ = test_support::InstallerPath();
  std::string display_;
  pid_t xvfb_ = -1, installer_ = -1;
  int trace_ = -1;  // the read end of the installer's standard error, when traced
  std::unique_ptr<x11_driver::Driver> driver_;
  std::unique_ptr<release_server::ReleaseServer> server_;
};

// The first screen, the licence (link), back, "Instalovat": the browser is installed and
// started, the installer exits 0 by itself, and the collector saw the events in order.
TEST_F(InteractiveInstallTest, WholeInstallWithRealClicks) {
  StartInstaller();
  ASSERT_NE(Window(), 0u);
  // The first screen: its red install button is painted.
  auto red_at = [](int x, int y) {
    return [x, y](const platform::gfx::Bitmap& b) { return b.Pixel(x, y) == 0xFFCC0000u; };
  };
  Screenshot("1-first", red_at(470, 365));
  auto geometry = driver_->Geometry(Window());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->Width(), 700);
  EXPECT_EQ(geometry->Height(), 500);
  // The frames the dialog draws reach the screen through shared memory (Xvfb offers MIT-SHM);
  // the first screen may still be the carried picture, put without.
  EXPECT_TRUE(PollUntil([&] { return HasSharedImage(installer_, 700 * 500 * 4); }, 10s));

  // The package arrives while the user reads; the events below then come in a fixed order.
  WaitForAction("installer-download-success");
  ASSERT_TRUE(driver_->Click(Window(), 412, 215));  // "s licenčními podmínkami."
  WaitForAction("installer-licence-click");
  Screenshot("2-licence", red_at(480, 440));

  ASSERT_TRUE(driver_->Click(Window(), 392, 452));  // "Zpět"
  WaitForAction("installer-backButton-click");
  Screenshot("3-first-again", red_at(470, 365));

  ASSERT_TRUE(driver_->Click(Window(), 541, 375));  // "Instalovat"
  WaitForAction("installer-installButton-click");
  if (auto shot = driver_->Capture(Window()))
    (void)shot->WritePng(artifacts_ / "4-install.png");

  const int status = WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const fs::path install_dir = user_.install_dir();
  EXPECT_TRUE(fs::exists(install_dir / "Zelvon.exe"));
  EXPECT_TRUE(PollUntil([&] { return fs::exists(root_ / "launches.log"); }, 10s));
  ASSERT_TRUE(PollUntil([&] { return Actions(*server_).size() >= 6; }, 10s));
  EXPECT_EQ(Actions(*server_), (std::vector<std::string>{
                                   "installer-run",
                                   "installer-download-success",
                                   "installer-licence-click",
                                   "installer-backButton-click",
                                   "installer-installButton-click",
                                   "installer-install-success",
                               }));
}

// The desktop closes the window while the licence download is inside the network library (its
// server never answers): the installer still ends with 0, and the library is not torn down under
// that thread (the library here aborts the process if it is).
TEST_F(InteractiveInstallTest, ClosedWhileTheLicenceDownloadIsInsideTheNetworkLibrary) {
  test_support::SilentListener licence_server;
  StartInstaller({
      {"ZELVON_LICENSE_HOST", licence_server.host()},
      {"LD_LIBRARY_PATH", ZELVON_TRIPWIRE_CURL_DIR},
      {"ZELVON_TESTING_CURL_LIBRARIES", "libzelvon-tripwire-curl.so"},
  });
  ASSERT_NE(Window(), 0u);
  ASSERT_TRUE(licence_server.WaitForConnection(20s));
  ASSERT_TRUE(driver_->RequestClose(Window()));
  const int status = WaitForExit();
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Clicks that reach "Instalovat" while the installer is busy (stopped here, so that they are
// all queued before it reads any of them, as behind a slow frame or on the carried picture):
// a double and a triple click make one click event and one install, which ends by itself.
TEST_F(InteractiveInstallTest, DoubleClickOnInstallInstallsOnce) {
  InstallWithQueuedClicks(2);
}

TEST_F(InteractiveInstallTest, TripleClickOnInstallInstallsOnce) {
  InstallWithQueuedClicks(3);
}

// A double click on "Instalovat" while the first screen is still the carried picture (the
// installer is stopped as soon as it says the picture is up, before it can draw the screen
// itself; should it have got further, the clicks are queued all the same): one click event, one
// install.
TEST_F(InteractiveInstallTest, DoubleClickOnTheCarriedPictureInstallsOnce) {
  const std::string trace = StartUntilFirstFrame();
  ASSERT_TRUE(FirstFrameWasThePicture(trace))
      << "the installer showed no carried picture: " << trace;
  ASSERT_EQ(kill(installer_, SIGSTOP), 0);
  ASSERT_TRUE(driver_->Click(Window(), 541, 375));
  ASSERT_TRUE(driver_->Click(Window(), 541, 375));
  ASSERT_EQ(kill(installer_, SIGCONT), 0);

  ExpectInstalledAndEnded();
  ASSERT_TRUE(PollUntil([&] { return Actions(*server_).size() >= 4; }, 10s));
  const auto actions = Actions(*server_);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "installer-installButton-click"), 1)
      << ::testing::PrintToString(actions);
  EXPECT_EQ(actions.back(), "installer-install-success") << ::testing::PrintToString(actions);
}

// On a desktop without Liberation faces or alias rules (a font configuration with DejaVu only),
// the real window's first screen is pixel for pixel the gallery's, which this machine draws with
// its installed faces: the installer draws "Arial" with the faces it carries.
TEST_F(InteractiveInstallTest, FirstScreenWithoutInstalledFaces) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  if (!fs::is_directory(dejavu))
    GTEST_SKIP() << dejavu << " is missing";
  const fs::path gallery = root_ / "gallery";
  ASSERT_EQ(
      Shell(std::string(ZELVON_BIN_DIR) + "/ui-gallery --dpi 96 --out '" + gallery.string() + "'"),
      0);
  const fs::path config = root_ / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
                           "\"urn:fontconfig:fonts.dtd\">\n<fontconfig><dir>"
                        << dejavu.string() << "</dir><cachedir>" << (root_ / "fc-cache").string()
                        << "</cachedir></fontconfig>\n";
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  StartInstaller();
  unsetenv("FONTCONFIG_FILE");
  ASSERT_NE(Window(), 0u);
  Screenshot("1-first-without-faces",
             [](const platform::gfx::Bitmap& b) { return b.Pixel(470, 365) == 0xFFCC0000u; });
  const auto shot = driver_->Capture(Window());
  const auto expected = test_support::LoadPng(gallery / "96" / "screen-initial.png");
  ASSERT_TRUE(shot && expected);
  ASSERT_EQ(shot->width(), expected->width());
  ASSERT_EQ(shot->height(), expected->height());
  EXPECT_EQ(test_support::DifferingPixels(*expected, *shot), 0);
}

// At each DPI the installer carries a picture for (the screen's Xft.dpi), its first frame is that
// picture, the window is the dialog's size at that DPI and shows, pixel for pixel, the gallery's
// first screen at that DPI (the installer is stopped as soon as it says the picture is up, before
// it can draw the screen itself). Another DPI gets the dialog's own first frame.
TEST_F(InteractiveInstallTest, CarriedFirstScreenAtEachDpi) {
  struct Case {
    int dpi;
    const char* xft;
    bool picture;
  };
  const Case cases[] = {
      {96, "96", true},   {120, "120", true},  {144, "144", true},
      {192, "192", true}, {168, "168", false}, {96, "", true},  // no Xft.dpi: 96
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Xft.dpi ") + c.xft);
    driver_->SetResources(*c.xft != '\0' ? std::string("Xft.dpi:\t") + c.xft + "\n" : "");
    const std::string trace = StartUntilFirstFrame({{"ZELVON_DPI", ""}});
    ASSERT_EQ(FirstFrameWasThePicture(trace), c.picture) << trace;
    ASSERT_EQ(kill(installer_, SIGSTOP), 0);
    const unsigned long window = Window();
    ASSERT_NE(window, 0u);
    const auto geometry = driver_->Geometry(window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->Width(), 700 * c.dpi / 96);
    EXPECT_EQ(geometry->Height(), 500 * c.dpi / 96);
    if (c.picture) {
      const fs::path gallery = root_ / "gallery";
      const fs::path expected_file = gallery / std::to_string(c.dpi) / "screen-initial.png";
      if (!fs::exists(expected_file)) {
        ASSERT_EQ(Shell(std::string(ZELVON_BIN_DIR) + "/ui-gallery --dpi " + std::to_string(c.dpi) +
                        " --out '" + gallery.string() + "' >/dev/null"),
                  0);
      }
      const auto shot = driver_->Capture(window);
      const auto expected = test_support::LoadPng(expected_file);
      ASSERT_TRUE(shot && expected);
      ASSERT_EQ(shot->width(), expected->width());
      ASSERT_EQ(shot->height(), expected->height());
      EXPECT_EQ(test_support::DifferingPixels(*expected, *shot), 0);
      EXPECT_FALSE(shot->WritePng(artifacts_ / ("carried-" + std::to_string(c.dpi) + ".png")));
    }
    StopInstaller();
  }
}

// An installer whose carried pictures are damaged (a corrupt build) shows none: its first frame
// is the dialog's own, the first screen as ever, and it keeps running.
TEST_F(InteractiveInstallTest, DamagedCarriedPictureShowsNone) {
  const std::string executable = test_support::ReadFile(test_support::InstallerPath());
  auto word_at = [&](std::size_t at) {
    std::uint32_t value = 0;
    if (at + 4 <= executable.size())
      std::memcpy(&value, executable.data() + at, 4);
    return value;
  };
  // The pictures: the magic followed by their number and the first one's DPI (the magic alone
  // is also among the reader's constants).
  const std::string magic(reinterpret_cast<const char*>(kFirstScreenMagic),
                          sizeof kFirstScreenMagic);
  std::size_t carried = executable.find(magic);
  while (carried != std::string::npos &&
         (word_at(carried + 8) != std::size(kFirstScreenDpis) ||
          word_at(carried + 12) != static_cast<std::uint32_t>(kFirstScreenDpis[0]))) {
    carried = executable.find(magic, carried + 1);
  }
  ASSERT_NE(carried, std::string::npos);
  // The table's entry for 96 DPI: DPI, width, height, offset, length in words.
  std::size_t entry = carried + 12;
  for (std::uint32_t i = 0; i < word_at(carried + 8) && word_at(entry) != 96; ++i)
    entry += 20;
  ASSERT_EQ(word_at(entry), 96u);
  const std::uint32_t offset = word_at(entry + 12);
  const std::uint32_t words = word_at(entry + 16);
  struct Case {
    const char* name;
    std::size_t at;  // of the word changed
    std::uint32_t value;
  };
  const Case cases[] = {
      {"pixels cut a word short", entry + 16, words - 1},
      {"a run past the picture", carried + offset, 0x80000000u | (700 * 500 + 1)},
      {"pixels past the end", entry + 12, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = executable;
    std::memcpy(&damaged[c.at], &c.value, 4);
    program_ = root_ / "Installer";
    fs::remove(program_);
    std::ofstream(program_, std::ios::binary) << damaged;
    fs::permissions(program_, fs::perms::owner_all);
    const std::string trace = StartUntilFirstFrame();
    EXPECT_FALSE(FirstFrameWasThePicture(trace)) << trace;
    ASSERT_NE(Window(), 0u);
    Screenshot(std::string("damaged-first"),
               [](const platform::gfx::Bitmap& b) { return b.Pixel(470, 365) == 0xFFCC0000u; });
    EXPECT_EQ(waitpid(installer_, nullptr, WNOHANG), 0);
    StopInstaller();
  }
}

}  // namespace
