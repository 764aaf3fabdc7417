#pragma once

#include <string_view>

// Start-up: one of four run modes, chosen once from the command line.
enum class RunMode { interactive_uninstall, silent_uninstall, silent_install, interactive_install };

// `arguments` is the command line without the program (the uninstall switches are looked for
// there, case-sensitively, as plain substrings); `command_line` is the whole of it, program
// included (the silent switch is looked for there).
RunMode ChooseRunMode(std::string_view arguments, std::string_view command_line);

// Whether the command line carries " /s " or " /silent " in any case, once tabs and line breaks
// count as blanks and the text is framed by one blank on each side.
bool IsSilentMode(std::string_view command_line);
