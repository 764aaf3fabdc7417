#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ShellFixture.h"
#include "platform/shell/PlasmaLaunchers.h"
#include "support/FakePlasmaShell.h"
#include "system/PinnerCategory.h"
#include "system/TaskbarPin.h"

namespace shell_test {
namespace {

using List = std::vector<std::string>;
using platform::shell::FavoriteChange;
using test_support::FakePlasmaShell;

// Two panels: the first with a launcher menu (which keeps a "launchers" list of its own that
// pinning must leave alone) and an icon task manager, the second with a task manager whose
// legacy launchers are a file URL and one kept for an activity, and a clock.
constexpr char kTwoPanels[] = R"({"panels": [
  {"widgets": [
    {"type": "org.kde.plasma.kickoff",
     "config": {"General": {"launchers": ["applications:Zelvon-nwjs.desktop"]}}},
    {"type": "org.kde.plasma.icontasks",
     "config": {"General": {"launchers": ["applications:org.kde.dolphin.desktop",
                                          "applications:Zelvon-nwjs.desktop"]}}}]},
  {"widgets": [
    {"type": "org.kde.plasma.taskmanager",
     "config": {"General": {"launchers": ["file:///usr/share/applications/Zelvon-nwjs.desktop",
                                          "[4d1c5e]\napplications:Zelvon-nwjs.desktop"]}}},
    {"type": "org.kde.plasma.digitalclock"}]}]})";

// A KDE Plasma session whose shell is the stand-in on the test's own session bus.
class PlasmaPinTest : public ShellTest {
 protected:
  std::string Desktop() const override { return "KDE"; }
  void SetUp() override {
    ShellTest::SetUp();
    shell_ = std::make_unique<FakePlasmaShell>(root_ / "plasma", own_name_);
    shell_->SetState(kTwoPanels);
    setenv("DBUS_SESSION_BUS_ADDRESS", shell_->address().c_str(), 1);
  }
  void TearDown() override {
    platform::shell::plasma::testing::SetTimeoutForTesting(std::chrono::seconds(5));
    shell_.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ShellTest::TearDown();
  }

  bool own_name_ = true;
  std::unique_ptr<FakePlasmaShell> shell_;
};

// Pinning appends the browser to the launchers of every task manager, on every panel, and
// unpinning the legacy browser removes it in each of its forms; the launcher menu's list stays.
// Pin and unpin run on two threads at once, as in registration. Doing both again changes
// nothing, and "is pinned" reads the launchers back through the shell. The GSettings lists of
// the other desktops are not touched.
TEST_F(PlasmaPinTest, PinsOnEveryTaskManagerAndUnpinsEveryForm) {
  std::string settled;
  for (int round = 0; round < 2; ++round) {
    std::error_code pin_ec, unpin_ec;
    std::thread pin([&] { PinBrowserToTaskbar(pin_ec); });
    std::thread unpin([&] { UnpinLegacyBrowser(unpin_ec); });
    pin.join();
    unpin.join();
    EXPECT_FALSE(pin_ec) << pin_ec.message();
    EXPECT_FALSE(unpin_ec) << unpin_ec.message();
    EXPECT_EQ(shell_->Launchers(0, 0), List{"applications:Zelvon-nwjs.desktop"});
    EXPECT_EQ(shell_->Launchers(0, 1),
              (List{"applications:org.kde.dolphin.desktop", "applications:Zelvon.desktop"}));
    EXPECT_EQ(shell_->Launchers(1, 0), List{"applications:Zelvon.desktop"});
    EXPECT_EQ(Favorites(), (List{"org.kde.dolphin.desktop", "Zelvon.desktop"}));
    ExpectTemporaryFolderEmpty();
    if (round == 0)
      settled = shell_->State();
    else
      EXPECT_EQ(shell_->State(), settled);  // nothing was written again
  }
  EXPECT_EQ(shell_->Scripts().size(), 6u);  // one per pin, unpin and read
  EXPECT_EQ(FavoritesOf("GNOME"), kSeed);
  EXPECT_EQ(FavoritesOf("X-Cinnamon"), kSeed);
}

// A desktop id reaches the shell's script as a string literal, never as source: ids with
// quotes, backslashes, line breaks, the script's own syntax, JavaScript's line separator or
// characters beyond ASCII are pinned exactly as they are, found again as pinned and unpinned;
// every script is ASCII. An id that is not UTF-8 is refused before anything is sent.
TEST_F(PlasmaPinTest, HostileIdsStayStringLiterals) {
  const std::string ids[] = {
      "quo\"te.desktop",
      "single'quote.desktop",
      "back\\slash\\\".desktop",
      "line\nbreak\r.desktop",
      "x\", \"read\"); print(\"changed\"); (function(){})(\".desktop",
      "x'); panels = null; //.desktop",
      "sep\u2028ara\u2029tor.desktop",
      "\xc5\xbe"
      "elva \xf0\x9f\x90\xa2.desktop",
      "nul\x01\x1f\x7f.desktop",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    shell_->SetState(kTwoPanels);
    const List before = shell_->Launchers(1, 0);
    EXPECT_EQ(platform::shell::SetFavorite(id, true), FavoriteChange::kChanged);
    List after = before;
    after.push_back("applications:" + id);
    EXPECT_EQ(shell_->Launchers(1, 0), after);
    EXPECT_EQ(platform::shell::SetFavorite(id, true), FavoriteChange::kUnchanged);
    EXPECT_EQ(platform::shell::SetFavorite(id, false), FavoriteChange::kChanged);
    EXPECT_EQ(shell_->Launchers(1, 0), before);
  }
  for (const std::string& script : shell_->Scripts()) {
    for (const char c : script)
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << script;
  }
  const std::size_t sent = shell_->Scripts().size();
  EXPECT_EQ(platform::shell::SetFavorite("bad\xff.desktop", true), FavoriteChange::kFailed);
  EXPECT_EQ(shell_->Scripts().size(), sent);
}

// A shell that refuses the script (locked widgets) fails pinning with 3 and unpinning with 4;
// so does one that never answers, once the time-out is over, instead of holding the install.
TEST_F(PlasmaPinTest, RefusedOrUnansweredScriptIsPinFailure) {
  platform::shell::plasma::testing::SetTimeoutForTesting(std::chrono::milliseconds(300));
  for (const auto answer : {FakePlasmaShell::Answer::kRefuse, FakePlasmaShell::Answer::kNever}) {
    shell_->AnswerWith(answer);
    std::error_code pin_ec, unpin_ec;
    EXPECT_FALSE(PinBrowserToTaskbar(pin_ec));
    EXPECT_FALSE(UnpinLegacyBrowser(unpin_ec));
    EXPECT_EQ(pin_ec, PinnerError(3)) << pin_ec.message();
    EXPECT_EQ(unpin_ec, PinnerError(4)) << unpin_ec.message();
    EXPECT_EQ(platform::shell::ReadFavorites(), std::nullopt);
  }
  EXPECT_EQ(shell_->Launchers(1, 0), (List{"file:///usr/share/applications/Zelvon-nwjs.desktop",
                                           "[4d1c5e]\napplications:Zelvon-nwjs.desktop"}));
}

// Nothing to pin to is pinner error 2: panels without a task manager, a session bus without
// the shell on it (it is not started for us), no session bus at all.
class PlasmaNothingToPinTest : public PlasmaPinTest {
 protected:
  void SetUp() override {
    own_name_ = false;
    PlasmaPinTest::SetUp();
  }
};

TEST_F(PlasmaNothingToPinTest, NoTaskManagerNoShellOrNoBusIsErrorTwo) {
  auto expect_error_two = [this](const char* what) {
    std::error_code pin_ec, unpin_ec;
    EXPECT_FALSE(PinBrowserToTaskbar(pin_ec)) << what;
    EXPECT_FALSE(UnpinLegacyBrowser(unpin_ec)) << what;
    EXPECT_EQ(pin_ec, PinnerError(2)) << what << ": " << pin_ec.message();
    EXPECT_EQ(unpin_ec, PinnerError(2)) << what << ": " << unpin_ec.message();
    ExpectTemporaryFolderEmpty();
  };
  expect_error_two("a bus without the shell");

  FakePlasmaShell no_task_manager(root_ / "plasma-clock");
  no_task_manager.SetState(
      R"({"panels": [{"widgets": [{"type": "org.kde.plasma.digitalclock"}]}, {"widgets": []}]})");
  setenv("DBUS_SESSION_BUS_ADDRESS", no_task_manager.address().c_str(), 1);
  expect_error_two("panels without a task manager");
  EXPECT_EQ(no_task_manager.Scripts().size(), 2u);

  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  setenv("XDG_RUNTIME_DIR", (root_ / "home").c_str(), 1);  // a folder without a "bus" socket
  expect_error_two("no session bus");
  if (runtime != nullptr)
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(FavoritesOf("GNOME"), kSeed);
}

}  // namespace
}  // namespace shell_test
