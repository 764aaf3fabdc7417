#pragma once

#include <string>
#include <string_view>

// The user's choice of applications for types and link schemes: the freedesktop
// "mimeapps.list" files, $XDG_CONFIG_HOME/mimeapps.list and the older
// $XDG_DATA_HOME/applications/mimeapps.list.
namespace platform::shell {

// `text` (one mimeapps.list) without `desktop_id` in its "Default Applications" and "Added
// Associations" groups; a key left with no application goes. Everything else stays as it was,
// byte for byte.
std::string WithoutApplication(std::string_view text, std::string_view desktop_id);

// Takes `desktop_id` out of the user's files (above). A changed file is replaced whole, its
// mode kept; a missing file is no failure. False when a file could not be read or replaced.
bool ForgetApplication(std::string_view desktop_id);

}  // namespace platform::shell
