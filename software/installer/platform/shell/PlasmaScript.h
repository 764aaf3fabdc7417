#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scripts sent to Plasma's desktop scripting interface (org.kde.PlasmaShell.evaluateScript)
// to pin, unpin or list the launchers of its task managers: every widget of type
// "org.kde.plasma.taskmanager" or "org.kde.plasma.icontasks" on every panel, their "General"
// group's "launchers" list. A launcher stands for a desktop-file id as "applications:<id>", or
// as a file URL ending in "/<id>", either after an activities prefix ("[...]\n"). Pinning
// appends "applications:<id>" to every task manager that lacks the id; unpinning removes every
// form of it from all of them; either writes only the task managers it changes.
namespace platform::shell::plasma {

enum class LauncherOp { kPin, kUnpin, kRead };

// The script for `op` on `id` (ignored for kRead), ASCII only. `id` is a JavaScript string
// literal in it, never source: nullopt when it is not valid UTF-8.
std::optional<std::string> LauncherScript(LauncherOp op, std::string_view id);

// `text` (UTF-8) as a JavaScript string literal of printable ASCII: quotes, backslashes,
// control characters, U+2028/U+2029 and everything beyond ASCII as escapes. nullopt when
// `text` is not valid UTF-8.
std::optional<std::string> JsStringLiteral(std::string_view text);

// What the script printed, read: its first line, and for kRead the ids on the lines after.
struct ScriptAnswer {
  enum class Status {
    kNoTaskManager,  // no panel holds a task manager: nothing to pin to
    kChanged,
    kUnchanged,
    kListed,
    kUnreadable,  // anything else
  };
  Status status = Status::kUnreadable;
  std::vector<std::string> ids;
};
ScriptAnswer ReadScriptAnswer(std::string_view output);

}  // namespace platform::shell::plasma
