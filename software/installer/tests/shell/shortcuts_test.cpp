#include <sys/stat.h>

#include <cstdlib>

#include "ShellFixture.h"
#include "engine/Registration.h"
#include "system/InstallLocation.h"
#include "system/Shortcuts.h"

namespace shell_test {
namespace {

bool Validates(const fs::path& file) {
  return std::system(("desktop-file-validate '" + file.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

bool IsExecutable(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Given a folder the shortcut goes in as "Zelvon.desktop"; given a file path, to exactly that
// file. It is a valid, launchable entry for the browser (its path has a blank: quoted).
TEST_F(ShellTest, BrowserShortcutIsAValidLaunchableEntry) {
  fs::create_directories(GetBrowserInstallDir());
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "home" / "Desktop"));
  const fs::path in_folder = root_ / "home" / "Desktop" / "Zelvon.desktop";
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "named.desktop"));
  for (const fs::path& file : {in_folder, root_ / "named.desktop"}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("Exec=\"" + GetBrowserExePath().string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Comment=Prohlížeč Zelvon\n"), std::string::npos);
    EXPECT_NE(text.find("StartupWMClass=Zelvon\n"), std::string::npos);
    EXPECT_EQ(text.find("Icon="), std::string::npos);  // the install folder has no icon
    EXPECT_TRUE(Validates(file)) << text;
    EXPECT_TRUE(IsExecutable(file));
  }
  // With the package's icon in the install folder the entry names it.
  std::ofstream(GetBrowserInstallDir() / "Zelvon.png") << "png";
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "home" / "Desktop"));
  EXPECT_NE(ReadFile(in_folder).find("Icon=" + (GetBrowserInstallDir() / "Zelvon.png").string()),
            std::string::npos);
  EXPECT_TRUE(Validates(in_folder));
}

// Exec arguments with reserved characters are quoted and escaped as the entry rules want.
TEST_F(ShellTest, ExecArgumentsAreQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/zelvon/Zelvon.exe", "/opt/zelvon/Zelvon.exe"},
      {"/home/a b/Zelvon.exe", "\"/home/a b/Zelvon.exe\""},
      {"/x/$HOME/`id`\"\\", "\"/x/\\$HOME/\\`id\\`\\\"\\\\\""},
      {"/x/100%", "/x/100%%"},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(QuoteExecArgument(argument), quoted);
  DesktopEntry entry;
  entry.name = "Zelvon";
  entry.exec = "/home/a b/$x\\y";
  ASSERT_TRUE(WriteDesktopEntry(root_ / "e.desktop", entry));
  EXPECT_NE(ReadFile(root_ / "e.desktop").find("Exec=\"/home/a b/\\\\$x\\\\\\\\y\"\n"),
            std::string::npos)
      << ReadFile(root_ / "e.desktop");
  EXPECT_TRUE(Validates(root_ / "e.desktop"));
}

// A link planted where the shortcut goes is replaced, never written through.
TEST_F(ShellTest, ShortcutReplacesALinkInsteadOfFollowingIt) {
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root_ / "tmp" / "planted.desktop");
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "tmp" / "planted.desktop"));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(root_ / "tmp" / "planted.desktop"));
}

// The start shortcuts go to the desktop and to the applications menu (made when missing); a
// user without a desktop folder does not get one.
TEST_F(ShellTest, StartShortcutsGoToDesktopAndMenu) {
  CreateStartShortcuts();
  EXPECT_TRUE(fs::is_regular_file(root_ / "home" / "Desktop" / "Zelvon.desktop"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / "applications" / "Zelvon.desktop"));

  fs::remove_all(root_ / "home" / "Desktop");
  fs::remove_all(root_ / "data" / "applications");
  CreateStartShortcuts();
  EXPECT_FALSE(fs::exists(root_ / "home" / "Desktop"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / "applications" / "Zelvon.desktop"));
}

}  // namespace
}  // namespace shell_test
