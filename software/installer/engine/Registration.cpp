#include "engine/Registration.h"

#include <array>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/UserDirs.h"
#include "system/BrowserIcons.h"
#include "system/InstallLocation.h"
#include "system/PartnerIds.h"
#include "system/ShellLaunch.h"
#include "system/Shortcuts.h"
#include "system/TaskbarPin.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kForwardPrefix = "--zelnav-args=";

// The process's own arguments, as it received them (program first).
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      arguments.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return arguments;
}

}  // namespace

std::string ForwardedBrowserArgsFrom(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].compare(0, kForwardPrefix.size(), kForwardPrefix) == 0)
      return arguments[i].substr(kForwardPrefix.size());
  }
  return {};
}

std::string GetForwardedBrowserArgs() {
  return ForwardedBrowserArgsFrom(OwnArguments());
}

std::string ComposeBrowserArguments(const std::string& forwarded,
                                    const std::string& partner_id,
                                    const std::string& campaign_id) {
  std::string text = forwarded;
  if (!partner_id.empty())
    text += " --set-partner-id=" + partner_id;
  if (!campaign_id.empty())
    text += " --set-campaign-id=" + campaign_id;
  return text;
}

std::string BuildBrowserArguments() {
  return ComposeBrowserArguments(GetForwardedBrowserArgs(), GetPartnerId(), GetCampaignId());
}

void CreateStartShortcuts() {
  InstallBrowserIcons();  // first: the entries name the icon when the theme holds it
  std::error_code ec;
  // A desktop folder the user does not have is not made for a shortcut.
  const fs::path desktop = platform::fs::DesktopDir();
  if (fs::is_directory(desktop, ec))
    CreateBrowserShortcut(desktop);  // result not reported
  const fs::path menu = platform::fs::UserDataDir() / "applications";
  // 0755 whatever the umask: a menu folder others may write lets them replace the shortcut.
  if (platform::fs::MakeFolders(menu, 0755, ec) && fs::is_directory(menu, ec))
    CreateBrowserShortcut(menu);  // result not reported
}

RegistrationTasks DefaultRegistrationTasks() {
  RegistrationTasks tasks;
  tasks.launch = [](const std::string& arguments, std::error_code& ec) {
    // A browser that is not there leaves the slot at 0; a failed existence test fills it.
    return LaunchInstalledBrowser(arguments, ec);
  };
  tasks.unpin = [](std::error_code& ec) { return UnpinLegacyBrowser(ec); };
  tasks.pin = [](std::error_code& ec) { return PinBrowserToTaskbar(ec); };
  tasks.shortcuts = [] { CreateStartShortcuts(); };
  return tasks;
}

bool RegisterBrowserWith(const RegistrationTasks& tasks,
                         const std::string& arguments,
                         std::error_code& ec) {
  // Slots in start order: launch, unpin, pin. The shortcut task has none.
  std::array<std::error_code, 3> slots;
  const std::array<std::function<void()>, 4> bodies = {
      [&] {
        if (tasks.launch)
          tasks.launch(arguments, slots[0]);
      },
      [&] {
        if (tasks.unpin)
          tasks.unpin(slots[1]);
      },
      [&] {
        if (tasks.pin)
          tasks.pin(slots[2]);
      },
      [&] {
        if (tasks.shortcuts)
          tasks.shortcuts();
      },
  };
  std::array<std::thread, 4> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    try {
      threads[i] = std::thread(bodies[i]);
    } catch (const std::system_error&) {
      bodies[i]();  // no thread to be had: the task still runs, here
    }
  }
  for (std::thread& thread : threads) {
    if (thread.joinable())
      thread.join();
  }
  for (const std::error_code& slot : slots) {
    if (slot) {
      ec = slot;
      return false;
    }
  }
  return true;
}

bool RegisterBrowser(std::error_code& ec) {
  return RegisterBrowserWith(DefaultRegistrationTasks(), BuildBrowserArguments(), ec);
}
