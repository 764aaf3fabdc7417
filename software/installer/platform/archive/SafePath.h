#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rules that keep archive entries inside the destination folder.
namespace platform::archive {

// The components of an entry's stored path, when it names something inside the destination:
// relative, no "..", no empty result. Both '/' and '\' separate (the format comes from a
// platform that writes either); "." and empty components are dropped. nullopt otherwise.
std::optional<std::vector<std::string>> SplitEntryPath(std::string_view stored);

// Whether a symbolic link stored at `link` (components as SplitEntryPath gives them) may point
// at `target`: relative, its ".." components only at the front and no more of them than the
// link's folder is deep, and no empty target. Together with folders that are never links when
// an entry is written, such a link resolves inside the destination however other links point.
bool IsContainedLinkTarget(const std::vector<std::string>& link, std::string_view target);

}  // namespace platform::archive
