#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "process_fixture.h"
#include "system/RunningBrowserCheck.h"

namespace {

namespace fs = std::filesystem;

// Records the events and answers the question with a fixed reply.
struct FakeUser {
  bool answer = true;
  int questions = 0;
  std::vector<std::pair<std::string, RunningBrowserEventParams>> events;
  std::function<void()> while_asking;

  RunningBrowserCheckHooks Hooks() {
    return {[this] {
              ++questions;
              if (while_asking)
                while_asking();
              return answer;
            },
            [this](std::string_view action, const RunningBrowserEventParams& params) {
              events.emplace_back(std::string(action), params);
            }};
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& event : events)
      actions.push_back(event.first);
    return actions;
  }
};

class RunningBrowserCheckTest : public zelvon_test::ProcessTest {
 protected:
  fs::path InstalledBrowser() { return Place(GetBrowserInstallDir() / "Zelvon.exe"); }

  static bool Alive(pid_t pid) { return kill(pid, 0) == 0; }
};

const ProcessEntry* FindEntry(const ProcessList& list, pid_t pid) {
  const auto it = std::find_if(list.begin(), list.end(), [pid](const ProcessEntry& entry) {
    return entry.pid == static_cast<std::uint32_t>(pid);
  });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

// The process list names each process by its executable's file name, and only a "Zelvon.exe"
// running from the install folder is an installed browser.
TEST_F(RunningBrowserCheckTest, ListsAndMatchesProcesses) {
  const pid_t browser = Start(InstalledBrowser());
  const pid_t other = Start(Place(root_ / "elsewhere" / "Zelvon.exe"));
  const ProcessList list = ListProcesses();

  const ProcessEntry* entry = FindEntry(list, browser);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->exe_file, "Zelvon.exe");
  EXPECT_TRUE(IsInstalledBrowserProcess(*entry));
  ASSERT_NE(FindEntry(list, other), nullptr);
  EXPECT_FALSE(IsInstalledBrowserProcess(*FindEntry(list, other)));
  const ProcessEntry* self = FindEntry(list, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->exe_file.empty());
  EXPECT_FALSE(IsInstalledBrowserProcess(*self));
  // A name that does not fit the process, and a process that is gone, do not match.
  EXPECT_FALSE(IsInstalledBrowserProcess({"Zelvon.exe", static_cast<std::uint32_t>(getpid())}));
  kill(browser, SIGKILL);
  ASSERT_TRUE(EndsKilled(browser));
  EXPECT_FALSE(IsInstalledBrowserProcess({"Zelvon.exe", static_cast<std::uint32_t>(browser)}));
}

// Programs that are not the installed browser let the install go on without a question and
// keep running: another letter case, another folder, a subfolder of the install folder.
TEST_F(RunningBrowserCheckTest, OtherProgramsDoNotTriggerTheQuestion) {
  const fs::path install_dir = GetBrowserInstallDir();
  for (const fs::path& program :
       {install_dir / "zelvon.exe", install_dir / "ZELVON.EXE", root_ / "old" / "Zelvon.exe",
        install_dir / "sub" / "Zelvon.exe", install_dir / "Zelvon.exe.bak"}) {
    SCOPED_TRACE(program);
    const pid_t pid = Start(Place(program));
    FakeUser user;
    EXPECT_TRUE(RunningBrowserCheck(user.Hooks()));
    EXPECT_EQ(user.questions, 0);
    EXPECT_TRUE(user.events.empty());
    EXPECT_TRUE(Alive(pid));
    EXPECT_FALSE(Ended(pid));
  }
}

// With no browser running the check passes silently.
TEST_F(RunningBrowserCheckTest, NothingRunning) {
  InstalledBrowser();
  FakeUser user;
  EXPECT_TRUE(RunningBrowserCheck(user.Hooks()));
  EXPECT_EQ(user.questions, 0);
  EXPECT_TRUE(user.events.empty());
}

// After one question and its confirmation every browser from the install folder is killed,
// including one started while the question was open; other programs are left alone.
TEST_F(RunningBrowserCheckTest, ConfirmationKillsEveryInstalledBrowser) {
  const fs::path browser = InstalledBrowser();
  const std::vector<pid_t> browsers = {Start(browser), Start(browser), Start(browser)};
  const pid_t bystander = Start(Place(root_ / "old" / "Zelvon.exe"));
  FakeUser user;
  pid_t late = 0;
  user.while_asking = [&] { late = Start(browser); };

  EXPECT_TRUE(RunningBrowserCheck(user.Hooks()));
  ASSERT_EQ(user.questions, 1);
  EXPECT_EQ(user.Actions(),
            (std::vector<std::string>{"installer-dialog-show", "installer-dialog-confirm"}));
  for (const auto& event : user.events)
    EXPECT_EQ(event.second, (RunningBrowserEventParams{{"type", "runs-on-background"}}));
  for (const pid_t pid : browsers)
    EXPECT_TRUE(EndsKilled(pid)) << pid;
  EXPECT_TRUE(EndsKilled(late));
  EXPECT_TRUE(Alive(bystander));
  EXPECT_FALSE(Ended(bystander));
}

// Declining (any answer but confirm) ends the check with false and kills nothing.
TEST_F(RunningBrowserCheckTest, DecliningKeepsTheBrowser) {
  const pid_t pid = Start(InstalledBrowser());
  FakeUser user;
  user.answer = false;
  EXPECT_FALSE(RunningBrowserCheck(user.Hooks()));
  EXPECT_EQ(user.questions, 1);
  EXPECT_EQ(user.Actions(),
            (std::vector<std::string>{"installer-dialog-show", "installer-dialog-cancel"}));
  EXPECT_EQ(user.events[1].second, (RunningBrowserEventParams{{"type", "runs-on-background"}}));
  EXPECT_FALSE(Ended(pid));
  EXPECT_TRUE(Alive(pid));
}

// A browser is found when the data folder is reached through a symbolic link, and when its
// executable was replaced on disk while it ran.
TEST_F(RunningBrowserCheckTest, LinkedDataFolderAndReplacedExecutable) {
  const fs::path browser = InstalledBrowser();
  const pid_t pid = Start(browser);
  fs::remove(browser);
  Place(browser);
  fs::create_directory_symlink(root_ / "data", root_ / "link");
  setenv("XDG_DATA_HOME", (root_ / "link").c_str(), 1);

  FakeUser user;
  EXPECT_TRUE(RunningBrowserCheck(user.Hooks()));
  ASSERT_EQ(user.questions, 1);
  EXPECT_TRUE(EndsKilled(pid));
}

// Only processes that still are installed browsers when opened are killed: an entry whose id
// now belongs to another program is skipped.
TEST_F(RunningBrowserCheckTest, TerminationChecksEachProcessAgain) {
  const pid_t other = Start(Place(root_ / "old" / "Zelvon.exe"));
  TerminateInstalledBrowsers(
      {{"Zelvon.exe", static_cast<std::uint32_t>(other)}, {"Zelvon.exe", 0x7ffffff0u}});
  EXPECT_FALSE(Ended(other));
  EXPECT_TRUE(Alive(other));
}
