#include <thread>

#include "ShellFixture.h"
#include "system/PinnerCategory.h"
#include "system/TaskbarPin.h"
#include "system/WindowsCategory.h"

namespace shell_test {
namespace {

using List = std::vector<std::string>;

// The same behaviour on each desktop that keeps its favourites in GSettings.
class GSettingsPinTest : public ShellTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Desktop() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Desktops, GSettingsPinTest, ::testing::Values("GNOME", "X-Cinnamon"));

// Pinning adds the browser's id once; unpinning the legacy browser removes its id once. Doing
// either again changes nothing and still succeeds. The temporary shortcuts are removed.
TEST_P(GSettingsPinTest, PinAndUnpinAreIdempotent) {
  for (int round = 0; round < 2; ++round) {
    std::error_code ec;
    EXPECT_TRUE(PinBrowserToTaskbar(ec)) << ec.message();
    EXPECT_TRUE(UnpinLegacyBrowser(ec)) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_EQ(Favorites(), (List{"org.gnome.Nautilus.desktop", "Zelvon.desktop"}));
    ExpectTemporaryFolderEmpty();
  }
}

// The pin goes to the list of the running desktop alone: XDG_CURRENT_DESKTOP is a
// colon-separated list whose first known entry counts, case aside; GNOME's list otherwise.
TEST_F(ShellTest, PinGoesToTheRunningDesktopsList) {
  const struct {
    const char* current_desktop;
    const char* pinned;  // the list that gets the pin
  } cases[] = {
      {"GNOME", "GNOME"},
      {"ubuntu:GNOME", "GNOME"},
      {"X-Cinnamon", "X-Cinnamon"},
      {"cinnamon", "X-Cinnamon"},
      {"XFCE", "GNOME"},
      {"", "GNOME"},
      {"GNOME:X-Cinnamon", "GNOME"},
      {"Unity:X-CINNAMON", "X-Cinnamon"},
  };
  for (const auto& c : cases) {
    for (const char* desktop : {"GNOME", "X-Cinnamon"}) {
      setenv("XDG_CURRENT_DESKTOP", desktop, 1);
      ASSERT_TRUE(platform::shell::ReplaceFavoritesForTesting(kSeed));
    }
    setenv("XDG_CURRENT_DESKTOP", c.current_desktop, 1);
    std::error_code ec;
    EXPECT_TRUE(PinBrowserToTaskbar(ec)) << c.current_desktop << ": " << ec.message();
    const List pinned = {"org.gnome.Nautilus.desktop", "Zelvon-nwjs.desktop", "Zelvon.desktop"};
    for (const char* desktop : {"GNOME", "X-Cinnamon"}) {
      EXPECT_EQ(FavoritesOf(desktop), std::string(desktop) == c.pinned ? pinned : kSeed)
          << "XDG_CURRENT_DESKTOP=" << c.current_desktop << ", the list of " << desktop;
    }
  }
}

// Pin and unpin run on two threads at once during registration: neither change is lost.
TEST_F(ShellTest, ConcurrentPinAndUnpinKeepBothChanges) {
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(platform::shell::ReplaceFavoritesForTesting({"a.desktop", "Zelvon-nwjs.desktop"}));
    std::error_code pin_ec, unpin_ec;
    std::thread pin([&] { PinBrowserToTaskbar(pin_ec); });
    std::thread unpin([&] { UnpinLegacyBrowser(unpin_ec); });
    pin.join();
    unpin.join();
    EXPECT_FALSE(pin_ec);
    EXPECT_FALSE(unpin_ec);
    ASSERT_EQ(Favorites(), (List{"a.desktop", "Zelvon.desktop"}));
  }
}

// A desktop without the favourites schema gives pinner error 2 to both, and still removes the
// temporary shortcuts.
TEST_P(GSettingsPinTest, NoSchemaIsErrorTwo) {
  platform::shell::UseSchemaDirForTesting(empty_schema_dir_);
  std::error_code pin_ec, unpin_ec;
  EXPECT_FALSE(PinBrowserToTaskbar(pin_ec));
  EXPECT_FALSE(UnpinLegacyBrowser(unpin_ec));
  EXPECT_EQ(pin_ec, PinnerError(2));
  EXPECT_EQ(unpin_ec, PinnerError(2));
  EXPECT_EQ(pin_ec.message(), "Cannot create COM instance.");
  ExpectTemporaryFolderEmpty();
}

// A temporary shortcut that cannot be written is error 5, and the favourites stay as they were.
TEST_F(ShellTest, UnwritableTemporaryShortcutIsErrorFive) {
  setenv("TMPDIR", "/proc", 1);  // a folder in which no folder can be made
  std::error_code pin_ec, unpin_ec;
  EXPECT_FALSE(PinBrowserToTaskbar(pin_ec));
  EXPECT_FALSE(UnpinLegacyBrowser(unpin_ec));
  EXPECT_EQ(pin_ec, PinnerError(5));
  EXPECT_EQ(unpin_ec, PinnerError(5));
  EXPECT_EQ(Favorites(), (List{"org.gnome.Nautilus.desktop", "Zelvon-nwjs.desktop"}));
}

// A shortcut that cannot be looked up stands for no item: (2, "windows") whatever the cause,
// and the favourites stay as they were.
TEST_F(ShellTest, UnresolvableShortcutIsWindowsErrorTwo) {
  std::ofstream(root_ / "tmp" / "plain") << "x";
  const fs::path shortcuts[] = {
      root_ / "tmp" / "Zelvon.desktop",                      // missing
      root_ / "tmp" / "plain" / "Zelvon.desktop",            // under a file: ENOTDIR
      root_ / "tmp" / (std::string(300, 'z') + ".desktop"),  // name too long
  };
  for (const fs::path& shortcut : shortcuts) {
    for (const bool unpin : {false, true}) {
      std::error_code ec;
      EXPECT_FALSE(ModifyTaskbarPin(shortcut, unpin, ec));
      EXPECT_EQ(ec, WindowsError(2)) << shortcut << " " << ec.message();
    }
  }
  EXPECT_EQ(Favorites(), (List{"org.gnome.Nautilus.desktop", "Zelvon-nwjs.desktop"}));
}

}  // namespace
}  // namespace shell_test
