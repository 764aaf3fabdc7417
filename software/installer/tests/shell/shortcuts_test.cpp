#include "system/Shortcuts.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "ShellFixture.h"
#include "engine/Registration.h"
#include "system/BrowserIcons.h"
#include "system/InstallLocation.h"
#include "system/Uninstall.h"

namespace shell_test {
namespace {

bool Validates(const fs::path& file) {
  return std::system(("desktop-file-validate '" + file.string() + "' >/dev/null 2>&1").c_str()) ==
         0;
}

// The start of a PNG file whose header says `width` x `height`: all the installer reads of it.
std::string PngHeader(unsigned width, unsigned height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const unsigned value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      png += static_cast<char>((value >> shift) & 0xff);
  return png + std::string("\x08\x06\0\0\0", 5);
}

bool IsExecutable(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Given a folder the shortcut goes in as "Zelvon.desktop"; given a file path, to exactly that
// file. It is a valid, launchable browser entry: it takes URLs, offers the browser's types and
// names the program through env, since its folder's name has a blank.
TEST_F(ShellTest, BrowserShortcutIsAValidLaunchableEntry) {
  fs::create_directories(GetBrowserInstallDir());
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "home" / "Desktop"));
  const fs::path in_folder = root_ / "home" / "Desktop" / "Zelvon.desktop";
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "named.desktop"));
  for (const fs::path& file : {in_folder, root_ / "named.desktop"}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(file);
    for (const std::string& line :
         {"Exec=env -C \"" + GetBrowserInstallDir().string() + "\" ./Zelvon.exe %U\n",
          std::string("Comment=Prohlížeč Zelvon\n"), std::string("StartupWMClass=Zelvon\n"),
          std::string("StartupNotify=true\n"),
          std::string("MimeType=text/html;application/xhtml+xml;x-scheme-handler/http;"
                      "x-scheme-handler/https;x-scheme-handler/about;x-scheme-handler/unknown;\n")})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("Icon="), std::string::npos);  // the package brought no icon
    EXPECT_TRUE(Validates(file)) << text;
    EXPECT_TRUE(IsExecutable(file));
  }
  // A picture that is no icon of the theme's sizes is named by its path; once the theme holds
  // the browser's icon, the entry names the icon.
  std::ofstream(GetBrowserInstallDir() / "Zelvon.png") << "png";
  ASSERT_EQ(InstallBrowserIcons(), 0);
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "home" / "Desktop"));
  EXPECT_NE(ReadFile(in_folder).find("Icon=" + (GetBrowserInstallDir() / "Zelvon.png").string()),
            std::string::npos);
  EXPECT_TRUE(Validates(in_folder));
  WriteFile(GetBrowserInstallDir() / "Zelvon-48.png", PngHeader(48, 48));
  ASSERT_EQ(InstallBrowserIcons(), 1);
  ASSERT_TRUE(CreateBrowserShortcut(root_ / "home" / "Desktop"));
  EXPECT_NE(ReadFile(in_folder).find("\nIcon=zelvon\n"), std::string::npos) << ReadFile(in_folder);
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
  EXPECT_NE(ReadFile(root_ / "e.desktop").find("Exec=env -C \"/home/a b\" \"./\\\\$x\\\\\\\\y\"\n"),
            std::string::npos)
      << ReadFile(root_ / "e.desktop");
  EXPECT_TRUE(Validates(root_ / "e.desktop"));
}

// The Exec command names a program whose path needs no quoting as it stands; any other is
// started by env from its own folder, so that the program word has no blank and no "%%".
TEST_F(ShellTest, ExecLineForPathsThatNeedQuoting) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/opt/zelvon/Zelvon.exe", "/opt/zelvon/Zelvon.exe"},
      {"/home/a b/Zelvon.exe", "env -C \"/home/a b\" ./Zelvon.exe"},
      {"/home/100%/Zelvon.exe", "env -C /home/100%% ./Zelvon.exe"},
      {"/home/a%b c/$x/Zelvon.exe", "env -C \"/home/a%%b c/\\$x\" ./Zelvon.exe"},
      {"/home/a/Zel%von.exe", "env -C /home/a ./Zel%%von.exe"},
      {"Zelvon exe", "\"Zelvon exe\""},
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

// The package's square pictures of the theme's sizes go into the user's hicolor theme under the
// icon's name; other pictures are left out, a picture reached through a link is not read, a
// size the new package no longer brings goes, and the uninstall takes every size out.
TEST_F(ShellTest, PackageIconsGoIntoTheUserTheme) {
  const fs::path install = GetBrowserInstallDir();
  fs::create_directories(install);
  const fs::path secret = root_ / "secret.png";
  WriteFile(secret, PngHeader(64, 64));
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"Zelvon.png", PngHeader(128, 128)},
      {"Zelvon-16.png", PngHeader(16, 16)},
      {"Zelvon-big.png", PngHeader(256, 256)},
      {"Zelvon-wide.png", PngHeader(48, 32)},  // not square
      {"Zelvon-50.png", PngHeader(50, 50)},    // no folder of the theme
      {"Zelvon-text.png", "not a picture"},
      {"Other-32.png", PngHeader(32, 32)},                        // not the browser's
      {"Zelvon-second-128.png", PngHeader(128, 128) + "second"},  // "Zelvon.png" wins
  };
  for (const auto& file : files)
    WriteFile(install / file.name, file.bytes);
  fs::create_symlink(secret, install / "Zelvon-64.png");
  fs::create_directories(IconThemeDir() / "512x512" / "apps");
  WriteFile(IconThemeDir() / "512x512" / "apps" / "zelvon.png", "from an older package");

  EXPECT_EQ(InstallBrowserIcons(), 3);
  std::map<std::string, std::string> theme;
  for (const auto& entry : fs::recursive_directory_iterator(IconThemeDir()))
    if (entry.is_regular_file())
      theme[fs::relative(entry.path(), IconThemeDir()).string()] = ReadFile(entry.path());
  EXPECT_EQ(theme, (std::map<std::string, std::string>{
                       {"128x128/apps/zelvon.png", PngHeader(128, 128)},
                       {"16x16/apps/zelvon.png", PngHeader(16, 16)},
                       {"256x256/apps/zelvon.png", PngHeader(256, 256)},
                   }));
  EXPECT_EQ(fs::status(IconThemeDir() / "16x16" / "apps").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  EXPECT_TRUE(RemoveBrowserIcons());
  for (const auto& entry : fs::recursive_directory_iterator(IconThemeDir()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  EXPECT_EQ(BrowserIconForEntry(), (install / "Zelvon.png").string());
}

// After an uninstall the entries, the icons and the default-application choices go only when
// the browser's executable went too: a user who kept the browser keeps all of it.
TEST_F(ShellTest, UninstallTakesTheDesktopIntegrationOnlyWithTheBrowser) {
  fs::create_directories(GetBrowserInstallDir());
  std::ofstream(GetBrowserExePath()) << "browser";
  WriteFile(GetBrowserInstallDir() / "Zelvon.png", PngHeader(32, 32));
  CreateStartShortcuts();
  const fs::path choices = root_ / "config" / "mimeapps.list";
  WriteFile(choices, "[Default Applications]\ntext/html=Zelvon.desktop\n");
  const std::vector<fs::path> made = {root_ / "home/Desktop/Zelvon.desktop",
                                      root_ / "data/applications/Zelvon.desktop",
                                      IconThemeDir() / "32x32/apps/zelvon.png"};

  EXPECT_TRUE(RemoveBrowserIntegration());
  for (const fs::path& file : made)
    EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ReadFile(choices), "[Default Applications]\ntext/html=Zelvon.desktop\n");

  fs::remove_all(GetBrowserInstallDir());
  EXPECT_TRUE(RemoveBrowserIntegration());
  for (const fs::path& file : made)
    EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(ReadFile(choices), "[Default Applications]\n");
}

}  // namespace
}  // namespace shell_test
