#include "Installer/RunMode.h"

#include <cctype>
#include <string>

namespace {

constexpr std::string_view kUninstall = "--uninstall";
constexpr std::string_view kSilentUninstall = "--silent-uninstall";

}  // namespace

RunMode ChooseRunMode(std::string_view arguments, std::string_view command_line) {
  if (arguments.size() >= kUninstall.size() && arguments.find(kUninstall) != arguments.npos) {
    return RunMode::interactive_uninstall;
  }
  if (arguments.size() >= kSilentUninstall.size() &&
      arguments.find(kSilentUninstall) != arguments.npos) {
    return RunMode::silent_uninstall;
  }
  return IsSilentMode(command_line) ? RunMode::silent_install : RunMode::interactive_install;
}

bool IsSilentMode(std::string_view command_line) {
  std::string text = " ";
  for (const char c : command_line) {
    const bool blank = c == '\t' || c == '\n' || c == '\r';
    text += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  text += ' ';
  return text.find(" /s ") != std::string::npos || text.find(" /silent ") != std::string::npos;
}
