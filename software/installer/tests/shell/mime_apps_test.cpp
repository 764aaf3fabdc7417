#include <sys/stat.h>

#include "ShellFixture.h"
#include "platform/shell/MimeApps.h"

namespace shell_test {
namespace {

// The browser leaves the user's default and added applications; every other line, group and
// application stays as it was, byte for byte (comments, other groups, a last line without its
// end, line ends of either kind).
TEST(MimeAppsTest, WithoutApplicationTakesOutOnlyTheBrowser) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[Default Applications]\nx-scheme-handler/https=Zelvon.desktop\ntext/plain=ed.desktop\n",
       "[Default Applications]\ntext/plain=ed.desktop\n"},
      {"[Added Associations]\ntext/html=a.desktop;Zelvon.desktop;b.desktop;\n",
       "[Added Associations]\ntext/html=a.desktop;b.desktop;\n"},
      {"[Default Applications]\ntext/html=Zelvon.desktop;Zelvon.desktop;",
       "[Default Applications]\n"},
      {"[Removed Associations]\ntext/html=Zelvon.desktop;\n",
       "[Removed Associations]\ntext/html=Zelvon.desktop;\n"},
      {"# Zelvon.desktop\n[Default Applications]\n# text/html=Zelvon.desktop\n"
       "text/html=MyZelvon.desktop\n[Other]\nx=Zelvon.desktop\n",
       "# Zelvon.desktop\n[Default Applications]\n# text/html=Zelvon.desktop\n"
       "text/html=MyZelvon.desktop\n[Other]\nx=Zelvon.desktop\n"},
      {"[Default Applications]\r\ntext/html = a.desktop; Zelvon.desktop\r\nempty=\n",
       "[Default Applications]\r\ntext/html = a.desktop;\r\nempty=\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::shell::WithoutApplication(c.text, "Zelvon.desktop"), c.expected);
  }
}

// Both of the user's files are rewritten where they are (a list kept behind a link stays a
// link) with their modes; a missing file is no failure.
TEST_F(ShellTest, ForgetApplicationRewritesTheUsersLists) {
  const fs::path kept = root_ / "dotfiles" / "mimeapps.list";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "[Default Applications]\ntext/html=Zelvon.desktop;ed.desktop;\n";
  chmod(kept.c_str(), 0640);
  fs::create_symlink(kept, root_ / "config" / "mimeapps.list");
  EXPECT_TRUE(platform::shell::ForgetApplication("Zelvon.desktop"));  // no older file: fine
  EXPECT_EQ(ReadFile(kept), "[Default Applications]\ntext/html=ed.desktop;\n");
  EXPECT_TRUE(fs::is_symlink(root_ / "config" / "mimeapps.list"));
  struct stat info {};
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const fs::path older = root_ / "data" / "applications" / "mimeapps.list";
  fs::create_directories(older.parent_path());
  std::ofstream(older) << "[Added Associations]\nx-scheme-handler/http=Zelvon.desktop;\n";
  EXPECT_TRUE(platform::shell::ForgetApplication("Zelvon.desktop"));
  EXPECT_EQ(ReadFile(older), "[Added Associations]\n");
}

}  // namespace
}  // namespace shell_test
