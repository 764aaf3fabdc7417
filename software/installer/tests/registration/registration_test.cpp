#include "engine/Registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "system/InstallLocation.h"
#include "system/PinnerCategory.h"
#include "system/WindowsCategory.h"

namespace {

// The browser's argument text from the forwarded arguments and the identifiers.
TEST(BrowserArguments, Table) {
  struct Case {
    std::vector<std::string> installer_args;
    std::string partner, campaign, expected;
  };
  const std::vector<Case> cases = {
      {{"Installer", "--zelnav-args=--foo --bar"}, "123", "", "--foo --bar --set-partner-id=123"},
      {{"Installer"}, "5", "7", " --set-partner-id=5 --set-campaign-id=7"},
      {{"Installer", "/s"}, "", "", ""},
      {{"Installer", "/s", "--zelnav-args=", "--zelnav-args=x"}, "", "9", " --set-campaign-id=9"},
      {{"Installer", "--zelnav-args=a", "--zelnav-args=b"}, "", "", "a"},
      {{"--zelnav-args=program"}, "", "", ""},         // the program itself is not looked at
      {{"Installer", "--ZELNAV-ARGS=x"}, "", "", ""},  // the prefix is case-sensitive
  };
  for (const Case& c : cases) {
    const std::string forwarded = ForwardedBrowserArgsFrom(c.installer_args);
    EXPECT_EQ(ComposeBrowserArguments(forwarded, c.partner, c.campaign), c.expected) << c.expected;
  }
}

// The running process's own arguments are read (this test runs without "--zelnav-args=").
TEST(BrowserArguments, OwnArgumentsWithoutForwarding) {
  EXPECT_EQ(GetForwardedBrowserArgs(), "");
}

// Tasks that record themselves and fail as told; each waits until all four have started, which
// proves they run at the same time.
struct FakeTasks {
  std::error_code launch_error, unpin_error, pin_error;
  std::atomic<int> started{0};
  std::mutex mutex;
  std::set<std::string> ran;
  std::string arguments;

  void Arrive(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      ran.insert(name);
    }
    ++started;
    while (started.load() < 4)
      std::this_thread::yield();
  }

  RegistrationTasks Tasks() {
    RegistrationTasks tasks;
    tasks.launch = [this](const std::string& args, std::error_code& ec) {
      arguments = args;
      Arrive("launch");
      ec = launch_error;
      return !ec;
    };
    tasks.unpin = [this](std::error_code& ec) {
      Arrive("unpin");
      ec = unpin_error;
      return !ec;
    };
    tasks.pin = [this](std::error_code& ec) {
      Arrive("pin");
      ec = pin_error;
      return !ec;
    };
    tasks.shortcuts = [this] { Arrive("shortcuts"); };
    return tasks;
  }
};

// All four tasks run, at once, whatever fails; the first error in slot order (launch, unpin,
// pin) is the result.
TEST(RegisterBrowser, FirstErrorInSlotOrderWins) {
  struct Case {
    std::error_code launch, unpin, pin, expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {{}, PinnerError(4), PinnerError(3), PinnerError(4)},
      {{}, {}, PinnerError(2), PinnerError(2)},
      {WindowsError(13), PinnerError(4), PinnerError(3), WindowsError(13)},
  };
  for (const Case& c : cases) {
    FakeTasks fake;
    fake.launch_error = c.launch;
    fake.unpin_error = c.unpin;
    fake.pin_error = c.pin;
    std::error_code ec;
    EXPECT_EQ(RegisterBrowserWith(fake.Tasks(), " --set-partner-id=1", ec), !c.expected);
    EXPECT_EQ(ec, c.expected);
    EXPECT_EQ(fake.ran, (std::set<std::string>{"launch", "pin", "shortcuts", "unpin"}));
    EXPECT_EQ(fake.arguments, " --set-partner-id=1");
  }
}

// The launch slot: a browser that is not installed leaves it at 0 (no error, nothing started);
// an existence test that fails itself (a loop of links where the executable should be) fills it
// with that test's error and fails the registration.
TEST(RegisterBrowser, LaunchSlotTakesTheExistenceTestsOwnError) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("registration_" + std::to_string(getpid()));
  fs::remove_all(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path install = data / "Zelvon Software" / "Zelnav";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::error_code expected;
  };
  const Case cases[] = {
      {"no install folder", [] {}, {}},
      {"no executable", [&] { fs::create_directories(install); }, {}},
      {"install folder is a file",
       [&] {
         fs::create_directories(install.parent_path());
         std::ofstream(install) << "x";
       },
       {}},
      {"executable is a loop of links",
       [&] {
         fs::create_directories(install);
         fs::create_symlink("Zelvon.exe", install / "Zelvon.exe");
       },
       std::error_code(ELOOP, std::system_category())},
  };
  RegistrationTasks tasks;
  tasks.launch = DefaultRegistrationTasks().launch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    c.make();
    std::error_code ec;
    EXPECT_EQ(RegisterBrowserWith(tasks, "", ec), !c.expected);
    EXPECT_EQ(ec, c.expected) << ec.message();
    EXPECT_FALSE(BrowserExeExists());  // the analytics answer stays a plain "no"
  }
  fs::remove_all(data);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
