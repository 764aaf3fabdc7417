#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "Installer/LicenseScreen.h"
#include "Recorder.h"
#include "ui/UiFixture.h"

using namespace std::chrono_literals;

namespace {

const std::string kRtf = "{\\rtf1\\ansi\\ansicpg1250 Licen\\'e8n\\'ed podm\\'ednky}";

class LicenseScreenTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    future_ = promise_.get_future().share();
  }
  void TearDown() override {
    screen_.reset();
    licence_.reset();  // its waiters are joined before the loop goes
    LicenseScreen::SetWaitForTesting(0ms);
    UiTest::TearDown();
  }
  void Open() {
    if (!licence_)
      licence_ = std::make_unique<LicenceDownload>(future_);
    screen_ = std::make_unique<LicenseScreen>(host_.get(), *licence_);
    Pump();
  }
  std::string Shown() const { return screen_->viewer()->document().PlainText(); }

  Recorder recorder_;
  std::promise<std::string> promise_;
  std::shared_future<std::string> future_;
  std::unique_ptr<LicenceDownload> licence_;
  std::unique_ptr<LicenseScreen> screen_;
};

// A licence that is there when the screen opens: RTF is shown formatted at once; anything else
// leaves the viewer empty with one report from line 39, with a peek of at most 250 bytes.
TEST_F(LicenseScreenTest, ReadyLicenceTable) {
  struct Case {
    std::string licence;
    std::string shown;
    std::string report;
  };
  const std::string html = "<!DOCTYPE html><html>" + std::string(400, 'x');
  const Case cases[] = {
      {kRtf, "Licenční podmínky\n", ""},
      {"{", "", "report Downloaded invalid RTF content LicenseScreen(39) 0 RTF content peek={"},
      {" {\\rtf1 x}", "",
       "report Downloaded invalid RTF content LicenseScreen(39) 0 RTF content peek= {\\rtf1 x}"},
      {"\xEF\xBB\xBF{\\rtf1 x}", "",
       "report Downloaded invalid RTF content LicenseScreen(39) 0 RTF content "
       "peek=\xEF\xBB\xBF{\\rtf1 x}"},
      {html, "",
       "report Downloaded invalid RTF content LicenseScreen(39) 0 RTF content peek=" +
           html.substr(0, 250)},
      {"", "", "report License download failed LicenseScreen(39) 0"},
  };
  for (const Case& c : cases) {
    recorder_.Clear();
    std::promise<std::string> ready;
    ready.set_value(c.licence);
    future_ = ready.get_future().share();
    screen_.reset();
    licence_.reset();
    Open();
    EXPECT_EQ(Shown(), c.shown) << c.licence;
    std::vector<std::string> expected;
    if (!c.report.empty())
      expected.push_back(c.report);
    EXPECT_EQ(recorder_.Lines(), expected) << c.licence;
  }
}

// A pending licence shows the placeholder; RTF that arrives within the wait replaces it.
TEST_F(LicenseScreenTest, PendingThenRtfWithinTheWait) {
  LicenseScreen::SetWaitForTesting(60s);
  Open();
  EXPECT_EQ(Shown(), "Stahuji licenci...\n");
  promise_.set_value(kRtf);
  ASSERT_TRUE(PumpUntil([&] { return Shown() == "Licenční podmínky\n"; }));
  EXPECT_TRUE(recorder_.Lines().empty());
}

// Invalid content that arrives later keeps the placeholder and is reported from line 58.
TEST_F(LicenseScreenTest, PendingThenInvalid) {
  LicenseScreen::SetWaitForTesting(60s);
  Open();
  promise_.set_value("{");
  ASSERT_TRUE(PumpUntil([&] { return !recorder_.Lines().empty(); }));
  EXPECT_EQ(recorder_.Lines(),
            std::vector<std::string>{"report Downloaded invalid RTF content LicenseScreen(58) 0 "
                                     "RTF content peek={"});
  EXPECT_EQ(Shown(), "Stahuji licenci...\n");
}

// A licence still missing after the wait is reported from line 61 and never shown on this
// opening; opening the screen again once it has arrived shows it.
TEST_F(LicenseScreenTest, TimeoutThenReopened) {
  LicenseScreen::SetWaitForTesting(1ms);
  Open();
  ASSERT_TRUE(PumpUntil([&] { return !recorder_.Lines().empty(); }));
  EXPECT_EQ(recorder_.Lines(),
            std::vector<std::string>{"report License download timed out. LicenseScreen(61) 0"});
  promise_.set_value(kRtf);
  Pump();
  EXPECT_EQ(Shown(), "Stahuji licenci...\n");

  Open();  // the old screen goes, a new one opens on the same future
  EXPECT_EQ(Shown(), "Licenční podmínky\n");
  EXPECT_EQ(recorder_.Lines().size(), 1u);
}

// A licence that arrives after its screen is gone is dropped on the UI thread; the next screen
// is not touched by the old waiter.
TEST_F(LicenseScreenTest, LicenceAfterTheScreenIsGoneIsDropped) {
  LicenseScreen::SetWaitForTesting(60s);
  Open();
  screen_.reset();
  std::promise<std::string> other;
  other.set_value("{\\rtf1 jina}");
  LicenceDownload other_licence(other.get_future().share());
  screen_ = std::make_unique<LicenseScreen>(host_.get(), other_licence);
  promise_.set_value(kRtf);
  // The old waiter's call reaches the UI thread and finds its screen gone.
  for (int i = 0; i < 200; ++i) {
    Pump();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Shown(), "jina\n");
  EXPECT_TRUE(recorder_.Lines().empty());
}

// The download's end stops its waiters before the download itself and joins both: a licence
// still pending is neither shown nor reported as failed, and no thread of it is left.
TEST_F(LicenseScreenTest, EndOfTheDownloadStopsItsThreadsQuietly) {
  LicenseScreen::SetWaitForTesting(60s);
  std::atomic<bool> fetch_stopped = false;
  licence_ = std::make_unique<LicenceDownload>([&](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    fetch_stopped = true;
    return std::string();  // what a stopped download answers
  });
  Open();
  EXPECT_EQ(Shown(), "Stahuji licenci...\n");
  licence_.reset();
  EXPECT_TRUE(fetch_stopped);
  Pump();
  EXPECT_EQ(Shown(), "Stahuji licenci...\n");
  EXPECT_TRUE(recorder_.Lines().empty());
}

// The screen's widgets sit where the layout puts them, with the viewer focused for the keys.
TEST_F(LicenseScreenTest, LayoutAndFocus) {
  promise_.set_value(kRtf);
  Open();
  EXPECT_EQ(host_->FindChild(1004)->rect(), (platform::gfx::Rect{340, 436, 445, 468}));
  EXPECT_EQ(host_->FindChild(1004)->text(), "Zpět");
  EXPECT_EQ(host_->FindChild(1005)->rect(), (platform::gfx::Rect{469, 436, 660, 468}));
  EXPECT_EQ(host_->FindChild(1005)->text(), "Instalovat");
  EXPECT_EQ(screen_->viewer()->rect(), (platform::gfx::Rect{340, 140, 660, 420}));
  EXPECT_EQ(loop_->focus(), screen_->viewer());
  screen_.reset();
  EXPECT_TRUE(host_->children().empty());
}

}  // namespace
