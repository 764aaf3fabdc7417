#pragma once

#include <string_view>
#include <system_error>

// Opening a link from a document (the licence) in the desktop's handler.
namespace ui {

// Whether `target` is a link the installer opens: an absolute http, https or mailto address
// (scheme in any case) without control characters. Anything else a downloaded document
// carries (file:, javascript:, relative paths, programs) is refused.
bool IsOpenableLink(std::string_view target);

// Opens `target` with `xdg-open` found on PATH, started detached from an argument vector
// (never a shell), as the desktop user when the installer runs as root. A refused link gives
// std::errc::operation_not_permitted and starts nothing.
std::error_code OpenExternalLink(std::string_view target);

}  // namespace ui
