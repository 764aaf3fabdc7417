#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Installer/RunningBrowserDialog.h"
#include "ReleaseServer.h"
#include "platform/ui/Loop.h"
#include "platform/ui/Testing.h"
#include "process_fixture.h"
#include "telemetry/Telemetry.h"
#include "ui/Dpi.h"
#include "ui/SMessageBox.h"

namespace {

// A headless UI loop (the in-memory desktop) on the test thread, which is the UI thread, beside
// the temporary install folder of the process tests.
class RunningBrowserDialogTest : public zelvon_test::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    setenv("ZELVON_UI", "headless", 1);
    ui::SetDpiForTesting(96);
    loop_ = std::make_unique<platform::ui::Loop>();
  }
  void TearDown() override {
    loop_.reset();
    ui::SetDpiForTesting(0);
    ProcessTest::TearDown();
  }

  // Runs `act` on the first message box that runs modally (re-posted until one does).
  void WhenBoxShows(std::function<void(ui::SMessageBox&)> act) {
    answer_ = [this, act] {
      for (auto* top : loop_->top_levels()) {
        auto* box = dynamic_cast<ui::SMessageBox*>(top);
        if (box != nullptr && box->in_modal_loop())
          return act(*box);
      }
      loop_->Post(answer_);
    };
    loop_->Post(answer_);
  }

  std::unique_ptr<platform::ui::Loop> loop_;
  std::function<void()> answer_;
};

}  // namespace

// The question is the installer's message box with the check's texts and no parent; the confirm
// button or Enter means "end the browser", the cancel button or Esc declines.
TEST_F(RunningBrowserDialogTest, AnswersOfTheQuestion) {
  const struct {
    const char* name;
    std::function<void(ui::SMessageBox&)> act;
    bool confirmed;
  } cases[] = {
      {"enter",
       [](ui::SMessageBox& box) {
         platform::ui::testing::InjectKey(box, platform::ui::kKeyReturn);
       },
       true},
      {"escape",
       [](ui::SMessageBox& box) {
         platform::ui::testing::InjectKey(box, platform::ui::kKeyEscape);
       },
       false},
      {"confirm button",
       [](ui::SMessageBox& box) {
         const auto r = box.primary_button()->rect();
         platform::ui::testing::InjectClick(box, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
       },
       true},
      {"cancel button",
       [](ui::SMessageBox& box) {
         const auto r = box.secondary_button()->rect();
         platform::ui::testing::InjectClick(box, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool checked = false;
    WhenBoxShows([&](ui::SMessageBox& box) {
      EXPECT_EQ(box.owner(), nullptr);
      EXPECT_EQ(box.text(), "Prohlížeč Zelvon stále běží na pozadí");
      EXPECT_EQ(box.message_text()->text(),
                "Pro pokračování v instalaci je potřeba běžící prohlížeč ukončit.");
      ASSERT_NE(box.primary_button(), nullptr);
      ASSERT_NE(box.secondary_button(), nullptr);
      EXPECT_EQ(box.primary_button()->text(), "Vynutit ukončení");
      EXPECT_EQ(box.secondary_button()->text(), "Zrušit");
      checked = true;
      c.act(box);
    });
    EXPECT_EQ(AskToEndRunningBrowser(), c.confirmed);
    EXPECT_TRUE(checked);
  }
}

// A UI that is closing answers the question with "no".
TEST_F(RunningBrowserDialogTest, ClosingUiDeclines) {
  loop_->BeginClosing();
  EXPECT_FALSE(AskToEndRunningBrowser());
}

// Without a UI loop no box can be shown, and that counts as declining.
TEST(RunningBrowserDialogWithoutUi, Declines) {
  ASSERT_EQ(platform::ui::Loop::Current(), nullptr);
  EXPECT_FALSE(AskToEndRunningBrowser());
}

// The real check end to end: a browser from the install folder, the message box confirmed with
// Enter, the browser killed, and both events at the analytics collector (loopback).
TEST_F(RunningBrowserDialogTest, RealCheckAsksKillsAndReports) {
  release_server::Options options;
  options.dir = root_ / "server";
  release_server::ReleaseServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  // Telemetry reads its configuration once, on first use: this is the only test that uses it.
  setenv("ZELVON_ANALYTICS_HOST", server.host().c_str(), 1);
  setenv("ZELVON_CA_BUNDLE", server.cert_path().c_str(), 1);

  const pid_t browser = Start(Place(GetBrowserInstallDir() / "Zelvon.exe"));
  WhenBoxShows([](ui::SMessageBox& box) {
    platform::ui::testing::InjectKey(box, platform::ui::kKeyReturn);
  });
  EXPECT_TRUE(RunningBrowserCheck());
  EXPECT_TRUE(EndsKilled(browser));

  ASSERT_TRUE(zelvon_test::PollUntil([&] { return server.RequestsTo("/hit/").size() >= 2; }));
  std::vector<std::string> actions;
  for (const auto& hit : server.RequestsTo("/hit/")) {
    httplib::Params params;
    httplib::detail::parse_query_text(hit.query, params);
    const auto event = nlohmann::json::parse(params.find("d")->second);
    actions.push_back(event.at("action").get<std::string>());
    EXPECT_EQ(event.at("type"), "runs-on-background");
  }
  // Closes the collector's kept-alive connections, so the server stops at once.
  ShutdownTelemetry();
  // Hits travel concurrently, so their arrival order is not fixed.
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions,
            (std::vector<std::string>{"installer-dialog-confirm", "installer-dialog-show"}));
}
