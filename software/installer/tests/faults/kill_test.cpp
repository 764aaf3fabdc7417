#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "SilentInstallFixture.h"

namespace {

namespace fs = std::filesystem;
using archive_test::Snapshot;
using archive_test::WriteFile;

class KillTest : public faults::SilentInstallFixture {
 protected:
  void SetUp() override {
    SilentInstallFixture::SetUp();
    // A browser of many files, so that unpacking takes a while.
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree);
    fs::copy_file("/bin/true", tree / "Zelvon.exe");
    for (int i = 0; i < 400; ++i)
      WriteFile(tree / "resources" / ("part" + std::to_string(i) + ".pak"),
                archive_test::RandomBytes(40000, i));
    PackPackage(tree);
    new_tree_ = Snapshot(tree);
    StartServer();
  }

  void MakeOldInstall() {
    fs::remove_all(install_);
    WriteFile(install_ / "Zelvon.exe", "old browser");
    WriteFile(install_ / "old-only" / "settings.dat", "old");
    old_tree_ = Snapshot(install_);
  }

  std::map<std::string, std::string> old_tree_;
  std::map<std::string, std::string> new_tree_;
};

// An installer killed with SIGKILL at any point of a silent install leaves either the old
// browser or the new one, whole, never none or a mix; the next run installs cleanly and
// removes what the killed run left behind.
TEST_F(KillTest, KilledInstallIsFinishedCleanlyByTheNextRun) {
  struct Row {
    const char* when;
    std::function<bool()> reached;
  };
  const auto work_holds = [this](const char* name) {
    for (const fs::path& folder : WorkFolders())
      if (fs::exists(folder / name))
        return true;
    return false;
  };
  const Row rows[] = {
      {"package written", [&] { return work_holds("browser.exe"); }},
      {"unpacking", [&] { return work_holds("unpacked_browser/resources"); }},
      {"new browser in place",
       [this] { return archive_test::ReadFile(install_ / "Zelvon.exe") != "old browser"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    MakeOldInstall();
    const pid_t installer = Start();
    ASSERT_GT(installer, 0);
    const bool reached = WaitUntil(installer, row.reached);
    kill(installer, SIGKILL);
    waitpid(installer, nullptr, 0);
    EXPECT_TRUE(reached) << "the run ended before it got there";
    const auto after_kill = Snapshot(install_);
    EXPECT_TRUE(after_kill == old_tree_ || after_kill == new_tree_)
        << after_kill.size() << " entries, neither the old nor the new browser";

    WaitForStrayProcesses();
    std::string errors;
    EXPECT_EQ(Run(errors), 0);
    EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
    EXPECT_EQ(Snapshot(install_), new_tree_);
    ExpectNoLeftovers();
  }
}

// A run killed between moving the old browser aside and moving the new one in (as on a file
// system without an atomic exchange) leaves the old browser beside the missing install
// folder, a staging copy and its work folder. The next run puts the old browser back even
// when its own install fails, and removes the rest.
TEST_F(KillTest, NextRunRestoresABrowserMovedAside) {
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const fs::path parent = install_.parent_path();
  const std::string suffix = "-" + std::to_string(gone);
  MakeOldInstall();
  fs::rename(install_, parent / (".Zelnav.old" + suffix));
  WriteFile(parent / (".Zelnav.new" + suffix) / "Zelvon.exe", "half a copy");
  WriteFile(root_ / "tmp" / "zelnav_1700000000000" / "unpacked_browser" / "Zelvon.exe", "half");

  server_->SetFaults({release_server::Fault::kPackage404});
  std::string errors;
  EXPECT_EQ(Run(errors), 0);
  EXPECT_NE(errors.find("download 404"), std::string::npos) << errors;
  EXPECT_EQ(Snapshot(install_), old_tree_);
  ExpectNoLeftovers();

  server_->SetFaults({});
  EXPECT_EQ(Run(errors), 0);
  EXPECT_EQ(Snapshot(install_), new_tree_);
  ExpectNoLeftovers();
}

}  // namespace
