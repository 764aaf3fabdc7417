#include "ui/ExternalLink.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/proc/DesktopSession.h"
#include "platform/proc/Spawn.h"

namespace ui {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

std::filesystem::path FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/')
      continue;  // relative entries are not trusted
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

bool IsOpenableLink(std::string_view target) {
  for (char c : target) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      return false;
  }
  auto has_rest = [&](std::string_view scheme) {
    return StartsWithNoCase(target, scheme) && target.size() > scheme.size();
  };
  return has_rest("http://") || has_rest("https://") || has_rest("mailto:");
}

std::error_code OpenExternalLink(std::string_view target) {
  if (!IsOpenableLink(target))
    return std::make_error_code(std::errc::operation_not_permitted);
  std::filesystem::path opener = FindOnPath("xdg-open");
  if (opener.empty())
    return std::make_error_code(std::errc::no_such_file_or_directory);
  platform::proc::SpawnOptions options;
  if (geteuid() == 0) {
    options.as_user = platform::proc::DesktopUser();
    if (!options.as_user)  // never as root
      return std::make_error_code(std::errc::operation_not_permitted);
    if (options.as_user->uid == geteuid())
      options.as_user.reset();  // root's own session
  }
  return platform::proc::SpawnDetached({opener.string(), std::string(target)}, options);
}

}  // namespace ui
