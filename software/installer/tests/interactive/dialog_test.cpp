#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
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

// Each picture of the first screen the installer carries (drawn by the build) is, pixel for
// pixel, what the dialog draws when it opens at that DPI, and what RenderFirstScreen draws.
TEST_F(DialogTest, CarriedFirstScreenIsTheDialogsFirstFrame) {
  std::ifstream in(ZELVON_FIRST_FRAME, std::ios::binary);
  ASSERT_TRUE(in) << ZELVON_FIRST_FRAME;
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  for (const int dpi : kFirstScreenDpis) {
    SCOPED_TRACE(dpi);
    ui::SetDpiForTesting(dpi);
    const auto carried = ReadFirstScreen(bytes, dpi);
    ASSERT_TRUE(carried);
    const platform::gfx::Size size = CInstallerDlg::WindowSize();
    ASSERT_EQ(size.width, ui::MulDiv(700, dpi, 96));
    ASSERT_EQ(carried->size.width, size.width);
    ASSERT_EQ(carried->size.height, size.height);
    const platform::gfx::Bitmap rendered = RenderFirstScreen();
    dialog_.reset();
    const platform::gfx::Bitmap dialog = Open().Render();
    for (const platform::gfx::Bitmap* drawn : {&rendered, &dialog}) {
      ASSERT_EQ(drawn->width(), size.width);
      ASSERT_EQ(drawn->height(), size.height);
      int differing = 0;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          differing +=
              drawn->Pixel(x, y) != carried->pixels[static_cast<std::size_t>(y) * size.width + x];
        }
      }
      EXPECT_EQ(differing, 0);
    }
  }
  // No other DPI is carried: its dialog is of another size.
  EXPECT_FALSE(ReadFirstScreen(bytes, 168));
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

// Pictures go through the carried form and come back as they were, each under its own DPI;
// bytes damaged anywhere (header, table, pixel runs) give no picture, never a read or write out
// of bounds (the sanitizer build checks that).
TEST(FirstScreenTest, ReadsOnlyTheCarriedForm) {
  platform::gfx::Bitmap small(5, 3, 0xFFFFFFFF);  // runs and single pixels
  for (int x = 1; x < 4; ++x)
    small.data()[5 + x] = 0xFF000000u | static_cast<std::uint32_t>(x);
  const platform::gfx::Bitmap flat(4, 4, 0xFFDEDEDE);  // one run
  const std::pair<int, const platform::gfx::Bitmap*> pictures[] = {{96, &small}, {120, &flat}};
  const std::vector<unsigned char> whole = EncodeFirstScreens(pictures);
  for (const auto& [dpi, bitmap] : pictures) {
    const auto picture = ReadFirstScreen(whole, dpi);
    ASSERT_TRUE(picture) << dpi;
    ASSERT_EQ(picture->size.width, bitmap->width());
    ASSERT_EQ(picture->size.height, bitmap->height());
    EXPECT_TRUE(std::equal(picture->view().begin(), picture->view().end(), bitmap->data()));
  }
  EXPECT_FALSE(ReadFirstScreen(whole, 144));

  // The words of `whole` with word `at` (of the header, table or the pixels of the picture at
  // 96 DPI) changed.
  auto with = [&](std::size_t at, std::uint32_t value) {
    std::vector<unsigned char> bytes = whole;
    std::memcpy(bytes.data() + at * 4, &value, 4);
    return bytes;
  };
  std::uint32_t pixels_at = 0;  // the byte offset of the first picture's pixels
  std::uint32_t words = 0;      // and their length: run 6, white, 3 literals, run 6, white
  std::memcpy(&pixels_at, whole.data() + 24, 4);
  std::memcpy(&words, whole.data() + 28, 4);
  ASSERT_EQ(words, 8u);
  const std::size_t run = pixels_at / 4;
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"magic only", {whole.begin(), whole.begin() + 8}},
      {"other magic", with(0, 0x12345678)},
      {"table cut", {whole.begin(), whole.begin() + 30}},
      {"too many pictures", with(2, 1000)},
      {"no width", with(4, 0)},
      {"too high", with(5, 100000)},
      {"wider than its pixels", with(4, 6)},
      {"narrower than its pixels", with(4, 4)},
      {"pixels past the end", with(6, static_cast<std::uint32_t>(whole.size()))},
      {"length past the end", with(7, static_cast<std::uint32_t>(whole.size() / 4))},
      {"length a word short", with(7, words - 1)},
      {"length a word over", with(7, words + 1)},
      {"a run of nothing", with(run, 0x80000000u)},
      {"a run past the picture", with(run, 0x80000000u | 16)},
      {"a run of every count", with(run, 0xFFFFFFFFu)},
      {"literals past the picture", with(run + 2, 10)},
      {"literals past their bytes", with(run, 15)},
      {"cut in the pixels", {whole.begin(), whole.begin() + pixels_at + 8}},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ReadFirstScreen(c.bytes, 96)) << c.name;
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
