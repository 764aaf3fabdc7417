#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OrdinaryUser.h"
#include "SilentInstallFixture.h"
#include "support/Poll.h"

namespace {

namespace fs = std::filesystem;
using test_support::Snapshot;
using test_support::WriteFile;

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

// What a dead run leaves can hold a read-only folder (the old install it moved aside, a package
// that ships one) and trees far deeper than the descriptors a process may hold. The next run
// removes them all the same: the dead run's work folder, its staging copy beside the install
// folder, and the old install it replaces, which holds a read-only folder too. Runs as an
// ordinary account (root writes into read-only folders) with at most 256 descriptors.
TEST_F(KillTest, NextRunRemovesReadOnlyAndDeepLeftovers) {
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string as_user =
      faults::AsOrdinaryUser({root_ / "home", root_ / "tmp", root_ / "run", root_ / "tree"});
  const uid_t owner = geteuid() == 0 ? faults::kOrdinaryUid : geteuid();
  // Makes `path` and the folders to it that are missing, each the account's.
  const auto make = [&](const fs::path& path) {
    fs::path walked;
    for (const fs::path& part : path) {
      walked /= part;
      if (mkdir(walked.c_str(), 0755) == 0) {
        ASSERT_EQ(lchown(walked.c_str(), owner, owner), 0);
      }
    }
  };
  const auto plant = [&](const fs::path& folder) {
    make(folder / "locked");
    WriteFile(folder / "locked" / "inside.dat", "x");
    ASSERT_EQ(lchown((folder / "locked" / "inside.dat").c_str(), owner, owner), 0);
    fs::path deep = folder / "deep";
    for (int i = 0; i < 1500; ++i)
      deep /= "d";
    make(deep);
    ASSERT_EQ(chmod((folder / "locked").c_str(), 0555), 0);
    ASSERT_EQ(chmod(deep.parent_path().c_str(), 0500), 0);
  };
  MakeOldInstall();
  faults::GiveTo(install_.parent_path(), owner);
  plant(install_);
  const fs::path staging = install_.parent_path() / (".Zelnav.new-" + std::to_string(gone));
  plant(staging);
  const fs::path work = root_ / "tmp" / "zelnav_1700000000000-AbCdEf";
  make(work);
  ASSERT_EQ(chmod(work.c_str(), 0700), 0);
  plant(work / "unpacked_browser");

  std::string errors;
  EXPECT_EQ(Run(errors, true, "", "prlimit --nofile=256:256 " + as_user), 0);
  EXPECT_EQ(errors.find("Silent install error"), std::string::npos) << errors;
  EXPECT_EQ(Snapshot(install_), new_tree_);
  ExpectNoLeftovers();
}

// What /proc says of a process: its state letter (empty once it is gone), whether SIGKILL is
// pending, its parent and its program.
struct ProcessView {
  std::string state;
  bool kill_pending = false;
  pid_t parent = 0;
  fs::path program;
};

ProcessView View(pid_t pid) {
  ProcessView view;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  unsigned long long pending = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0)
      view.state = line.substr(6);
    else if (line.rfind("PPid:", 0) == 0)
      view.parent = std::stoi(line.substr(5));
    else if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      pending |= std::stoull(line.substr(7), nullptr, 16);
  }
  view.kill_pending = (pending & (1ull << (SIGKILL - 1))) != 0;
  std::error_code ec;
  view.program = fs::read_symlink(proc / "exe", ec);
  return view;
}

bool Gone(const ProcessView& view) {
  return view.state.empty() || view.state.find('Z') != std::string::npos ||
         view.state.find('X') != std::string::npos;
}

// A killed installer takes the console tool with it: the moment the installer is gone the tool
// is gone too or has SIGKILL pending, instead of writing on into a work folder for seconds. The
// tool runs at idle priority, so on a busy machine it may still be the installer's fork, not
// yet the tool, when the extraction ends or the installer is killed: such a child must then
// end without ever becoming the tool.
TEST_F(KillTest, ConsoleToolDiesWithTheInstaller) {
  const pid_t installer = Start();
  ASSERT_GT(installer, 0);
  const auto is_tool = [&](const ProcessView& view) {
    return view.program.string().rfind(root_.string() + "/", 0) == 0;
  };
  // The tool's process: started once the package file is written beside it, a child of the
  // installer whether or not it has become the tool yet.
  const auto package_written = [&] {
    for (const fs::path& folder : WorkFolders())
      if (fs::exists(folder / "browser.exe"))
        return true;
    return false;
  };
  std::vector<pid_t> tools;
  const bool running = WaitUntil(installer, [&] {
    tools = StrayProcesses();
    if (tools.empty() && package_written()) {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            View(std::stoi(name)).parent == installer)
          tools.push_back(std::stoi(name));
      }
    }
    return !tools.empty();
  });
  kill(installer, SIGKILL);
  waitpid(installer, nullptr, 0);
  ASSERT_TRUE(running) << "the run ended before the console tool started";
  for (const pid_t tool : tools) {
    const ProcessView now = View(tool);
    if (is_tool(now)) {
      EXPECT_TRUE(Gone(now) || now.kill_pending)
          << "console tool " << tool << " still runs: " << now.state;
      continue;
    }
    // Not the tool yet: it ends on its own, and never becomes the tool without SIGKILL pending.
    const bool ended = test_support::PollUntil(
        [&] {
          const ProcessView later = View(tool);
          EXPECT_FALSE(is_tool(later) && !Gone(later) && !later.kill_pending)
              << "the installer's fork " << tool << " became the console tool after it died";
          return Gone(later);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5));
    EXPECT_TRUE(ended) << "the installer's fork " << tool << " did not end";
  }
}

}  // namespace
