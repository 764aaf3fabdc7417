#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/Files.h"
#include "ui/ExternalLink.h"

namespace {

namespace fs = std::filesystem;

// Only absolute web and mail addresses pass; everything else a document may carry is refused.
TEST(ExternalLinkTest, OpensOnlyWebAndMailAddresses) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.zelvon.example/licence", true},
      {"HTTP://www.zelvon.example", true},
      {"mailto:licence@zelvon.example", true},
      {"https://a.example/?q=$(touch /tmp/x)&b='c'", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"ftp://a.example", false},
      {"https://a.example/\nsecond", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::IsOpenableLink(c.target), c.allowed) << c.target;
}

// The link reaches xdg-open as one argument, untouched by any shell; a refused link starts
// nothing.
TEST(ExternalLinkTest, StartsXdgOpenWithTheLinkAsOneArgument) {
  fs::path dir = fs::temp_directory_path() / ("zelvon-link-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path record = dir / "args";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << ".tmp'\n"
           << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  // Run as root, links open only for a desktop user it can trust: here the one who ran sudo,
  // ourselves. Ignored when not root.
  setenv("SUDO_UID", std::to_string(getuid()).c_str(), 1);
  setenv("DISPLAY", ":97", 1);

  EXPECT_EQ(ui::OpenExternalLink("file:///etc/passwd"),
            std::make_error_code(std::errc::operation_not_permitted));
  const std::string link = "https://a.example/?q=$(touch " + (dir / "x").string() + ")&b='c d'";
  EXPECT_FALSE(ui::OpenExternalLink(link));
  for (int i = 0; i < 500 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test_support::ReadFile(record), "1\n" + link + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));

  // Root with no desktop user to trust opens nothing: never a browser as root.
  if (geteuid() == 0) {
    unsetenv("SUDO_UID");
    EXPECT_EQ(ui::OpenExternalLink(link), std::make_error_code(std::errc::operation_not_permitted));
  }
  unsetenv("SUDO_UID");
  unsetenv("DISPLAY");
  setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
