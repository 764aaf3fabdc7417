#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Installer/FirstScreen.h"
#include "Installer/InitialScreen.h"
#include "Installer/InstallScreen.h"
#include "Installer/InstallerDlg.h"
#include "Installer/InstallerEventHandlers.h"
#include "Installer/LicenseScreen.h"
#include "Recorder.h"
#include "engine/AbstractInstaller.h"
#include "engine/NetCategory.h"
#include "platform/net/CurlLibrary.h"
#include "support/Poll.h"
#include "ui/UiFixture.h"

using namespace std::chrono_literals;
using platform::ui::testing::InjectClick;
using platform::ui::testing::InjectCloseRequest;
using platform::ui::testing::InjectKey;

namespace {

// A gate a scripted engine step waits at until the test opens it (or a stop is requested).
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened, false when stopped.
  bool Wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return cv_.wait(lock, stop, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

// An engine whose download and extraction wait for the test.
class ScriptedInstaller : public AbstractInstaller {
 public:
  ScriptedInstaller(const NotificationBridge& bridge,
                    ProgressIndicator* progress,
                    Gate& download,
                    Gate& extract)
      : AbstractInstaller(std::filesystem::temp_directory_path() / "zelvon-dialog-test",
                          bridge,
                          progress),
        download_(download),
        extract_(extract) {}

  bool Install(std::error_code&, std::stop_token stop) override {
    Notify(InstallState::downloading);
    if (!download_.Wait(stop))
      return false;
    Notify(InstallState::waiting_to_finish);
    return true;
  }
  bool Finish(std::error_code&, std::stop_token stop) override {
    Notify(InstallState::extracting);
    if (!extract_.Wait(stop))
      return false;
    Notify(InstallState::moving);
    Notify(InstallState::registering);
    Notify(InstallState::finished);
    return true;
  }

 private:
  Gate& download_;
  Gate& extract_;
};

class DialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    installerEventHandlers::ResetForTesting();
    CInstallerDlg::SetProcessExitForTesting([this](int code) { exit_codes_.push_back(code); });
    LicenseScreen::SetWaitForTesting(1ms);  // licence waiters end within the test
  }
  void TearDown() override {
    download_.Open();
    extract_.Open();
    dialog_.reset();
    CInstallerDlg::SetProcessExitForTesting(nullptr);
    LicenseScreen::SetWaitForTesting(0ms);
    installerEventHandlers::ResetForTesting();
    UiTest::TearDown();
  }
  CInstallerDlg& Open() {
    dialog_ = std::make_unique<CInstallerDlg>(
        [this](const NotificationBridge& bridge, ProgressIndicator* progress) {
          auto engine = std::make_unique<ScriptedInstaller>(bridge, progress, download_, extract_);
          work_dir_ = engine->work_dir();
          return engine;
        });
    dialog_->OnInitDialog();
    Pump();
    return *dialog_;
  }
  void Key(platform::ui::Key key) {
    InjectKey(*dialog_, key);
    Pump();
  }
  void ClickOn(int id) {
    platform::ui::Window* w = dialog_->FindChild(id);
    ASSERT_NE(w, nullptr) << id;
    auto r = w->rect();
    InjectClick(*dialog_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Pump();
  }
  template <class T>
  bool Shows() const {
    return dynamic_cast<T*>(dialog_->screen()) != nullptr;
  }
  std::vector<std::string> Events() { return recorder_.Lines("event "); }

  Recorder recorder_;
  Gate download_;
  Gate extract_;
  std::unique_ptr<CInstallerDlg> dialog_;
  std::filesystem::path work_dir_;
  std::vector<int> exit_codes_;
};

// The picture of the first screen the installer carries (drawn by the build) is, pixel for
// pixel, what the dialog draws when it opens, and what RenderFirstScreen draws.
TEST_F(DialogTest, CarriedFirstScreenIsTheDialogsFirstFrame) {
  std::ifstream in(ZELVON_FIRST_FRAME, std::ios::binary);
  ASSERT_TRUE(in) << ZELVON_FIRST_FRAME;
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto carried = ReadFirstScreen(bytes);
  ASSERT_TRUE(carried);
  const platform::gfx::Bitmap rendered = RenderFirstScreen();
  const platform::gfx::Bitmap& dialog = Open().Render();
  ASSERT_EQ(carried->size.width, 700);
  ASSERT_EQ(carried->size.height, 500);
  for (const platform::gfx::Bitmap* drawn : {&rendered, &dialog}) {
    ASSERT_EQ(drawn->width(), 700);
    ASSERT_EQ(drawn->height(), 500);
    int differing = 0;
    for (int y = 0; y < 500; ++y) {
      for (int x = 0; x < 700; ++x)
        differing += drawn->Pixel(x, y) != carried->pixels[static_cast<std::size_t>(y) * 700 + x];
    }
    EXPECT_EQ(differing, 0);
  }
}

// A dialog that ends while its licence download is still starting the network library waits for
// that thread: the process then ends with 0 and never unloads the library under it (the library
// here aborts if it is). The child process is the first in it to load the library.
TEST_F(DialogTest, EndsWhileItsLicenceDownloadStartsTheNetworkLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path mark = std::filesystem::temp_directory_path() /
                                     ("zelvon-tripwire-" + std::to_string(getpid()) + ".mark");
  std::filesystem::remove(mark);
  const std::vector<std::pair<const char*, std::string>> knobs = {
      {"LD_LIBRARY_PATH", ZELVON_TRIPWIRE_CURL_DIR},
      {platform::net::kCurlLibrariesKnob, "libzelvon-tripwire-curl.so"},
      {"ZELVON_TESTING_TRIPWIRE_MARK", mark.string()},
      {"ZELVON_TESTING_TRIPWIRE_INIT_MS", "1000"},
  };
  std::vector<std::optional<std::string>> saved;
  for (const auto& [name, value] : knobs) {
    const char* before = getenv(name);
    saved.push_back(before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        Open();
        if (!test_support::PollUntil([&] { return std::filesystem::exists(mark); }, 20s))
          _exit(2);
        dialog_.reset();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    if (saved[i])
      setenv(knobs[i].first, saved[i]->c_str(), 1);
    else
      unsetenv(knobs[i].first);
  }
  std::filesystem::remove(mark);
}

// Only the carried form reads: 32-bit width and height, then exactly that many pixels.
TEST(FirstScreenTest, ReadsOnlyTheCarriedForm) {
  auto form = [](std::uint32_t width, std::uint32_t height, std::size_t pixels) {
    std::vector<unsigned char> bytes(8 + 4 * pixels, 0xAB);
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", form(3, 2, 6), true},
      {"empty input", {}, false},
      {"header cut", {3, 0, 0, 0, 2}, false},
      {"a pixel short", form(3, 2, 5), false},
      {"a pixel over", form(3, 2, 7), false},
      {"no width", form(0, 2, 0), false},
      {"size overflowing", form(0x40000000, 0x40000000, 0), false},
  };
  for (const Case& c : cases) {
    const auto picture = ReadFirstScreen(c.bytes);
    EXPECT_EQ(picture.has_value(), c.decodes) << c.name;
    if (picture) {
      EXPECT_EQ(picture->size.width, 3);
      EXPECT_EQ(picture->size.height, 2);
      ASSERT_EQ(picture->pixels.size(), 6u);
      EXPECT_EQ(picture->pixels[5], 0xABABABABu);
    }
  }
}

// Enter and Escape on each screen: Enter installs from the first and licence screens and does
// nothing on the install screen; Escape goes back from the licence screen.
TEST_F(DialogTest, EnterAndEscapeOnEachScreen) {
  Open();
  ASSERT_TRUE(Shows<InitialScreen>());
  ClickOn(1003);
  ASSERT_TRUE(Shows<LicenseScreen>());
  Key(platform::ui::kKeyEscape);
  ASSERT_TRUE(Shows<InitialScreen>());
  ClickOn(1003);
  Key(platform::ui::kKeyReturn);
  ASSERT_TRUE(Shows<InstallScreen>());
  Key(platform::ui::kKeyReturn);
  EXPECT_TRUE(Shows<InstallScreen>());
  EXPECT_EQ(
      Events(),
      (std::vector<std::string>{
          "event installer-licence-click",
          "event installer-backButton-click",
          "event installer-licence-click",
          "event installer-installButton-click import-data=false set default=false source=license",
      }));
  EXPECT_TRUE(exit_codes_.empty());

  recorder_.Clear();
  Open();
  Key(platform::ui::kKeyReturn);
  EXPECT_EQ(Events(),
            std::vector<std::string>{"event installer-installButton-click import-data=false set "
                                     "default=false source=main-screen"});
}

// Confirming during the download shows "Stahuji", then "Instaluji" when extraction starts; the
// bar joins the holder; the finished install ends the dialog with 1.
TEST_F(DialogTest, InstallDuringDownloadThenFinish) {
  Open();
  ClickOn(1002);
  ASSERT_TRUE(Shows<InstallScreen>());
  EXPECT_EQ(dialog_->FindChild(1008)->text(), "Stahuji Prohlížeč Zelvon");
  bool bar = false;
  for (platform::ui::Window* w : dialog_->children())
    bar |= dynamic_cast<ui::SProgressBar*>(w) != nullptr &&
           w->rect() == platform::gfx::Rect{389, 244, 647, 312};
  EXPECT_TRUE(bar);
  download_.Open();
  ASSERT_TRUE(
      PumpUntil([&] { return dialog_->FindChild(1008)->text() == "Instaluji Prohlížeč Zelvon"; }));
  loop_->Post([&] { extract_.Open(); });
  const int result = dialog_->RunModal(2);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(exit_codes_.empty());
}

// Confirming after the download shows "Instaluji" at once.
TEST_F(DialogTest, InstallAfterDownload) {
  download_.Open();
  Open();
  ASSERT_TRUE(PumpUntil(
      [&] { return dialog_->runner().CurrentState() == InstallState::waiting_to_finish; }));
  ClickOn(1002);
  EXPECT_EQ(dialog_->FindChild(1008)->text(), "Instaluji Prohlížeč Zelvon");
}

// Clicks queued behind one that changed the screen (read in one batch, as behind a slow frame)
// act on controls that are gone and do nothing: one click event, one screen change, one finish
// thread, no close.
TEST_F(DialogTest, ClicksQueuedBehindAScreenChangeDoNothing) {
  const std::string install =
      "event installer-installButton-click import-data=false set default=false "
      "source=main-screen";
  const struct {
    const char* name;
    std::vector<int> ids;
    std::vector<std::string> events;
    bool install_screen;
  } cases[] = {
      {"double click on Instalovat", {1002, 1002}, {install}, true},
      {"triple click on Instalovat", {1002, 1002, 1002}, {install}, true},
      {"Instalovat, then Storno", {1002, 1001}, {install}, true},
      {"the licence link twice", {1003, 1003}, {"event installer-licence-click"}, false},
  };
  download_.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (dialog_) {
      // A new loop for each case: the last dialog's end closed the one it ran on.
      dialog_.reset();
      host_.reset();
      loop_.reset();
      loop_ = std::make_unique<platform::ui::Loop>();
      loop_->UseManualClockForTesting();
      installerEventHandlers::ResetForTesting();
    }
    Open();
    ASSERT_TRUE(PumpUntil(
        [&] { return dialog_->runner().CurrentState() == InstallState::waiting_to_finish; }));
    recorder_.Clear();
    std::vector<platform::gfx::Point> centres;
    for (const int id : c.ids) {
      const platform::gfx::Rect r = dialog_->FindChild(id)->rect();
      centres.push_back({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    for (const platform::gfx::Point& centre : centres)
      InjectClick(*dialog_, centre.x, centre.y);
    Pump();
    EXPECT_EQ(Events(), c.events);
    EXPECT_TRUE(exit_codes_.empty());
    if (c.install_screen) {
      ASSERT_TRUE(Shows<InstallScreen>());
      ASSERT_TRUE(PumpUntil(
          [&] { return dialog_->FindChild(1008)->text() == "Instaluji Prohlížeč Zelvon"; }));
    } else {
      EXPECT_TRUE(Shows<LicenseScreen>());
    }
  }
}

// Cancel while downloading ends at once without waiting for the install thread.
TEST_F(DialogTest, CancelWhileDownloading) {
  Open();
  ClickOn(1001);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_FALSE(dialog_->shown());
  EXPECT_EQ(dialog_->runner().CurrentState(), InstallState::downloading);
  EXPECT_TRUE(installerEventHandlers::installerClosing);
  EXPECT_EQ(Events(), std::vector<std::string>{"event installer-stornoButton-click"});
}

// Escape during extraction stops and joins the finish thread and removes the work folder.
TEST_F(DialogTest, EscapeDuringExtraction) {
  download_.Open();
  Open();
  ClickOn(1002);
  ASSERT_TRUE(
      PumpUntil([&] { return dialog_->runner().CurrentState() == InstallState::extracting; }));
  std::filesystem::create_directories(work_dir_);
  Key(platform::ui::kKeyEscape);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(dialog_->runner().CurrentState(), InstallState::extracting);
  EXPECT_FALSE(std::filesystem::exists(work_dir_));
}

// A close request from the desktop, even during extraction, ends the dialog with the cancel
// result instead of ending the process: no click event, no exit; the destructor then stops and
// joins the workers and the work folder goes.
TEST_F(DialogTest, CloseRequestFromTheDesktopCancelsTheDialog) {
  download_.Open();
  Open();
  ClickOn(1002);
  ASSERT_TRUE(
      PumpUntil([&] { return dialog_->runner().CurrentState() == InstallState::extracting; }));
  ASSERT_TRUE(std::filesystem::is_directory(work_dir_));
  const std::size_t events_before = Events().size();
  InjectCloseRequest(*dialog_);
  EXPECT_EQ(dialog_->RunModal(0), 2);
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_FALSE(dialog_->shown());
  EXPECT_EQ(Events().size(), events_before);
  dialog_.reset();  // the extraction gate is still shut: only the stop request ends it
  EXPECT_FALSE(std::filesystem::exists(work_dir_));
}

// The window is 700 x 500 with a 30-pixel drag band at 96 DPI, framed in RGB(222, 222, 222).
TEST_F(DialogTest, WindowAndDragBand) {
  Open();
  EXPECT_EQ(dialog_->rect().Width(), 700);
  EXPECT_EQ(dialog_->rect().Height(), 500);
  EXPECT_EQ(dialog_->caption_band(), (platform::gfx::Rect{0, 0, 700, 30}));
  const auto& pixels = dialog_->Render();
  EXPECT_EQ(pixels.Pixel(0, 250), 0xFFDEDEDEu);
  EXPECT_EQ(pixels.Pixel(699, 250), 0xFFDEDEDEu);
  EXPECT_EQ(pixels.Pixel(350, 5), 0xFFFFFFFFu);
}

class DialogHighDpiTest : public DialogTest {
  int Dpi() const override { return 144; }
};

// At 144 DPI the window is 1050 x 750 and the drag band 45 high.
TEST_F(DialogHighDpiTest, WindowAndDragBand) {
  Open();
  EXPECT_EQ(dialog_->rect().Width(), 1050);
  EXPECT_EQ(dialog_->rect().Height(), 750);
  EXPECT_EQ(dialog_->caption_band(), (platform::gfx::Rect{0, 0, 1050, 45}));
}

}  // namespace
