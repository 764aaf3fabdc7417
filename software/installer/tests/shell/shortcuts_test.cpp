#include "system/Shortcuts.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ShellFixture.h"
#include "engine/Registration.h"
#include "system/InstallLocation.h"

namespace shell_test {
namespace {

bool Validates(const fs::path& file) {
  return std::system(("desktop-file-validate '" + file.string() + "' >/dev/null 2>&1").c_str()) ==
         0;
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
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(QuoteExecArgument(argument), quoted);
  DesktopEntry entry;
  entry.name = "Zelvon";
  entry.exec = "/home/a b/$x\\y";
  ASSERT_TRUE(WriteDesktopEntry(root_ / "e.desktop", entry));
  EXPECT_NE(ReadFile(root_ / "e.desktop").find("Exec=\"/home/a b/\\\\$x\\\\\\\\y\"\n"),
            std::string::npos)
      << ReadFile(root_ / "e.desktop");
  EXPECT_TRUE(Validates(root_ / "e.desktop"));
}

// The Exec command names the program by its quoted path; a folder holding '%' is handed to env
// as the working folder instead, so that the program word carries no doubled "%%".
TEST_F(ShellTest, ExecLineForPathsWithPercent) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/opt/zelvon/Zelvon.exe", "/opt/zelvon/Zelvon.exe"},
      {"/home/a b/Zelvon.exe", "\"/home/a b/Zelvon.exe\""},
      {"/home/100%/Zelvon.exe", "env -C /home/100%% ./Zelvon.exe"},
      {"/home/a%b c/$x/Zelvon.exe", "env -C \"/home/a%%b c/\\$x\" ./Zelvon.exe"},
      {"/home/a/Zel%von.exe", "/home/a/Zel%%von.exe"},  // nothing better for the name itself
  };
  for (const auto& [program, line] : cases)
    EXPECT_EQ(FormatExecLine(program), line);
}

// An install folder under a home whose path holds '%' (with a blank, '=' and '$' beside it)
// gives a shortcut the desktop loads and starts: the browser runs from its own folder.
TEST_F(ShellTest, ShortcutUnderAHomeWithPercentLaunches) {
  const fs::path data = root_ / "100% a=b $c";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::create_directories(GetBrowserInstallDir());
  const fs::path record = root_ / "started.txt";
  setenv("SHORTCUT_RECORD", record.c_str(), 1);
  std::ofstream(GetBrowserExePath()) << "#!/bin/sh\n"
                                        "pwd >\"$SHORTCUT_RECORD.tmp\"\n"
                                        "mv \"$SHORTCUT_RECORD.tmp\" \"$SHORTCUT_RECORD\"\n";
  fs::permissions(GetBrowserExePath(), fs::perms::owner_all);
  const fs::path shortcut = root_ / "home" / "Desktop" / "Zelvon.desktop";
  ASSERT_TRUE(CreateBrowserShortcut(shortcut.parent_path()));
  EXPECT_TRUE(Validates(shortcut)) << ReadFile(shortcut);
  ASSERT_EQ(std::system(("gio launch '" + shortcut.string() + "'").c_str()), 0)
      << ReadFile(shortcut);
  // The browser runs detached: a bounded wait for its record, not a timing check.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(record), GetBrowserInstallDir().string() + "\n");
  unsetenv("SHORTCUT_RECORD");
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
