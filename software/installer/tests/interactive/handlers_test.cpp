#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Installer/InstallerEventHandlers.h"
#include "Installer/Screen.h"
#include "Recorder.h"
#include "engine/NetCategory.h"
#include "engine/ZipCategory.h"
#include "system/PartnerIds.h"
#include "ui/SMessageBox.h"
#include "ui/UiFixture.h"

using namespace std::chrono_literals;
namespace handlers = installerEventHandlers;
using handlers::ScreenKind;
using S = InstallState;

namespace {

// Stands in for the main dialog: records the commands posted to it; its "screen" is one
// marker control with the id the handlers look for.
class FakeDialog : public platform::ui::TopLevelWindow {
 public:
  FakeDialog() : TopLevelWindow("Installer", {700, 500}) {}
  void OnCommand(int id) override { commands.push_back(id); }
  void ShowScreen(int marker_id) {
    marker.reset();
    if (marker_id != 0)
      marker = std::make_unique<platform::ui::Window>(this, marker_id,
                                                      platform::gfx::Rect{0, 0, 10, 10});
  }
  std::vector<int> commands;
  std::unique_ptr<platform::ui::Window> marker;
};

class HandlersTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    handlers::ResetForTesting();
    handlers::SetRetryPauseForTesting(
        [this](std::chrono::milliseconds d) { pauses_.push_back(d.count()); });
    dialog_ = std::make_unique<FakeDialog>();
  }
  void TearDown() override {
    dialog_.reset();
    handlers::SetRetryPauseForTesting(nullptr);
    handlers::ResetForTesting();
    UiTest::TearDown();
  }

  // Runs `work` on a worker thread, as the engine does, while this thread serves the UI.
  template <class F>
  auto OnWorker(F work) {
    // The worker hands its answer over before it wakes the loop, so RunUntil sees it.
    std::promise<decltype(work())> answer;
    auto result = answer.get_future();
    std::thread worker([&] {
      answer.set_value(work());
      loop_->Post([] {});
    });
    loop_->RunUntil([&] { return result.wait_for(0s) == std::future_status::ready; });
    worker.join();
    return result.get();
  }
  void Change(S from, S to) {
    OnWorker([&] {
      handlers::OnStateChanged(InstallerMode::online, dialog_.get(), from, to);
      return 0;
    });
  }
  bool Error(std::error_code error) {
    return OnWorker([&] { return handlers::OnInstallError(dialog_.get(), error); });
  }
  // Answers the next message box with `act` once it shows; records its texts.
  void WhenBoxShows(std::function<void(ui::SMessageBox&)> act) {
    answer_ = [this, act] {
      for (auto* top : loop_->top_levels()) {
        auto* box = dynamic_cast<ui::SMessageBox*>(top);
        if (box != nullptr && box->in_modal_loop()) {
          box_title_ = box->message_text() ? box->message_text()->text() : "";
          box_primary_ = box->primary_button() ? box->primary_button()->text() : "";
          box_secondary_ = box->secondary_button() ? box->secondary_button()->text() : "";
          return act(*box);
        }
      }
      loop_->Post(answer_);
    };
    loop_->Post(answer_);
  }
  // The handlers' reports (a licence waiter of an earlier test may report meanwhile).
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string& l : recorder_.Lines("report "))
      if (l.find("LicenseScreen(") == std::string::npos)
        out.push_back(l);
    return out;
  }
  // Recorded lines with the variable "length" values cut off.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (std::string l : recorder_.Lines()) {
      // A licence waiter left by an earlier test (a detached thread) may report meanwhile.
      if (l.find("LicenseScreen(") != std::string::npos)
        continue;
      auto at = l.find(" length=");
      if (at != std::string::npos)
        l = l.substr(0, at) + " length";
      out.push_back(l);
    }
    return out;
  }

  Recorder recorder_;
  std::unique_ptr<FakeDialog> dialog_;
  std::vector<long long> pauses_;
  std::function<void()> answer_;
  std::string box_title_, box_primary_, box_secondary_;
};

// The screen is told by its controls (status line before back before licence link), asked from
// a worker.
TEST_F(HandlersTest, FindsTheScreenByItsControls) {
  const std::pair<int, ScreenKind> cases[] = {
      {0, ScreenKind::kNone},
      {control_ids::kLicenceLink, ScreenKind::kInitial},
      {control_ids::kBack, ScreenKind::kLicense},
      {control_ids::kStatusLine, ScreenKind::kInstall},
  };
  for (auto [id, kind] : cases) {
    dialog_->ShowScreen(id);
    EXPECT_EQ(OnWorker([&] { return handlers::FindScreenKind(dialog_.get()); }), kind) << id;
  }
  platform::ui::Window both(dialog_.get(), 1003, {});
  dialog_->ShowScreen(1008);
  EXPECT_EQ(OnWorker([&] { return handlers::FindScreenKind(dialog_.get()); }),
            ScreenKind::kInstall);
}

// A whole install confirmed after the download: one transaction, a span per step including
// the wait for the user, both success events, the status line on extraction, and the end
// command to the dialog.
TEST_F(HandlersTest, WholeInstallTraceAndEvents) {
  dialog_->ShowScreen(1003);
  Change(S::idle, S::downloading);
  Change(S::downloading, S::waiting_to_finish);
  dialog_->ShowScreen(1008);
  Change(S::waiting_to_finish, S::extracting);
  EXPECT_EQ(dialog_->marker->text(), "Instaluji Prohlížeč Zelvon");
  Change(S::extracting, S::moving);
  Change(S::moving, S::registering);
  Change(S::registering, S::finished);
  Pump();
  EXPECT_EQ(dialog_->commands, std::vector<int>{0x8001});
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "transaction-start online install: install",
                         "span-start download: download browser",
                         "event installer-download-success length",
                         "span-finish download",
                         "span-start wait: wait to finish install",
                         "span-finish wait",
                         "span-start extract: extract browser",
                         "span-finish extract",
                         "span-start move: move browser into the install folder",
                         "span-finish move",
                         "span-start register: register browser",
                         "span-finish register",
                         "transaction-finish ok",
                         "event installer-install-success length",
                     }));
}

// A download that ends while the install screen is shown opens no wait span.
TEST_F(HandlersTest, NoWaitSpanOnTheInstallScreen) {
  dialog_->ShowScreen(1008);
  Change(S::idle, S::downloading);
  Change(S::downloading, S::waiting_to_finish);
  for (const std::string& l : Lines())
    EXPECT_EQ(l.find("wait"), std::string::npos) << l;
}

// Errors before the user confirms are retried silently with growing pauses, each a "wait for
// next try" span; the failed download span is closed once. No screen at all counts as the
// first screen.
TEST_F(HandlersTest, BackgroundRetries) {
  for (int screen : {1003, 1004, 0}) {
    handlers::ResetForTesting();
    pauses_.clear();
    recorder_.Clear();
    dialog_->ShowScreen(screen);
    Change(S::idle, S::downloading);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(Error(NetError(12029))) << screen;
    EXPECT_EQ(pauses_, (std::vector<long long>{250, 300, 350})) << screen;
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "transaction-start online install: install",
                           "span-start download: download browser",
                           "span-finish download internal_error",
                           "span-start wait: wait for next try",
                           "span-finish wait",
                           "span-start wait: wait for next try",
                           "span-finish wait",
                           "span-start wait: wait for next try",
                           "span-finish wait",
                       }))
        << screen;
    EXPECT_TRUE(dialog_->commands.empty());
  }
}

// A download error on the install screen asks the user: "Stáhnout znovu" retries, anything
// else ends the install; each answer sends the events of its row, and a failed download still
// sends its download event, ends the trace and the dialog.
TEST_F(HandlersTest, DownloadErrorBoxAnswers) {
  struct Case {
    const char* name;
    bool primary;
    bool retry;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"Stáhnout znovu",
       true,
       true,
       {"event installer-dialog-show type=failed-download",
        "event installer-dialog-confirm type=failed-download"}},
      {"Zrušit instalaci",
       false,
       false,
       {"event installer-dialog-show type=failed-download",
        "event installer-dialog-cancel type=failed-download", "event installer-download-fail",
        "event installer-download-success length"}},
  };
  for (const Case& c : cases) {
    handlers::ResetForTesting();
    recorder_.Clear();
    dialog_->commands.clear();
    dialog_->ShowScreen(1008);
    Change(S::idle, S::downloading);
    WhenBoxShows([&](ui::SMessageBox& box) {
      (c.primary ? box.primary_button() : box.secondary_button())->PostCommand();
    });
    EXPECT_EQ(Error(NetError(404)), c.retry) << c.name;
    EXPECT_EQ(box_primary_, "Stáhnout znovu");
    EXPECT_EQ(box_secondary_, "Zrušit instalaci");
    EXPECT_EQ(box_title_,
              "Stahování prohlížeče se nezdařilo. Zkontrolujte prosím vaše připojení k internetu "
              "a akci opakujte.");
    if (!c.retry)
      Change(S::downloading, S::failed);
    Pump();
    std::vector<std::string> lines = Lines();
    EXPECT_EQ(Reports(), std::vector<std::string>{
                             "report Browser download failed InstallerEventHandlers(18) 404"});
    std::vector<std::string> events;
    for (const std::string& l : lines)
      if (l.rfind("event ", 0) == 0)
        events.push_back(l);
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "span-start dialog: show error dialog"),
              lines.end());
    EXPECT_EQ(dialog_->commands, c.retry ? std::vector<int>{} : std::vector<int>{0x8001}) << c.name;
  }
}

// An extraction error shows the one-button box naming the installer file and is never
// retried; other categories are only reported.
TEST_F(HandlersTest, ExtractionAndOtherErrors) {
  dialog_->ShowScreen(1008);
  WhenBoxShows([](ui::SMessageBox& box) { box.primary_button()->PostCommand(); });
  EXPECT_FALSE(Error(ZipError(1)));
  EXPECT_EQ(box_primary_, "Zavřít");
  EXPECT_EQ(box_secondary_, "");
  EXPECT_EQ(box_title_,
            "Instalace prohlížeče se nezdařila. Zkontrolujte prosím místo na disku a znovu "
            "spusťte soubor " +
                GetOwnExecutableName());
  EXPECT_EQ(recorder_.Lines("event "),
            (std::vector<std::string>{"event installer-dialog-show type=failed-installation",
                                      "event installer-dialog-cancel type=failed-installation",
                                      "event installer-install-fail"}));
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"report Zip extraction failed InstallerEventHandlers(34) 1"});

  recorder_.Clear();
  EXPECT_FALSE(Error(std::error_code(ENOSPC, std::system_category())));
  EXPECT_TRUE(recorder_.Lines("event ").empty());
  EXPECT_EQ(Reports(), std::vector<std::string>{"report Install error InstallerEventHandlers(41) " +
                                                std::to_string(ENOSPC)});
}

// Once the dialog is closing, errors are not retried and state changes do nothing.
TEST_F(HandlersTest, ClosingSilencesTheHandlers) {
  dialog_->ShowScreen(1003);
  handlers::installerClosing = true;
  EXPECT_FALSE(Error(NetError(12029)));
  Change(S::idle, S::downloading);
  Change(S::registering, S::finished);
  Pump();
  EXPECT_TRUE(recorder_.Lines().empty());
  EXPECT_TRUE(pauses_.empty());
  EXPECT_TRUE(dialog_->commands.empty());
}

// A worker waiting in the error box while the UI starts closing gets its answer at once and
// reports no user answer.
TEST_F(HandlersTest, ErrorBoxGivesWayToClosing) {
  dialog_->ShowScreen(1008);
  WhenBoxShows([](ui::SMessageBox&) {
    handlers::installerClosing = true;
    platform::ui::Loop::Current()->BeginClosing();
  });
  EXPECT_FALSE(Error(NetError(404)));
  EXPECT_EQ(recorder_.Lines("event "),
            std::vector<std::string>{"event installer-dialog-show type=failed-download"});
}

}  // namespace
