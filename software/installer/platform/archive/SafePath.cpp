#include "platform/archive/SafePath.h"

namespace platform::archive {
namespace {

std::vector<std::string_view> Components(std::string_view text, bool backslash_separates) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == '/' || (backslash_separates && text[i] == '\\')) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool HasDriveLetter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace

std::optional<std::vector<std::string>> SplitEntryPath(std::string_view stored) {
  if (stored.empty() || stored.front() == '/' || stored.front() == '\\' || HasDriveLetter(stored))
    return std::nullopt;
  if (stored.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> result;
  for (std::string_view part : Components(stored, true)) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..")
      return std::nullopt;
    result.emplace_back(part);
  }
  if (result.empty())
    return std::nullopt;
  return result;
}

bool IsContainedLinkTarget(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos)
    return false;
  if (link.empty())
    return false;
  const std::size_t depth = link.size() - 1;  // folders above the link inside the destination
  std::size_t ups = 0;
  bool seen_name = false;
  for (std::string_view part : Components(target, false)) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (seen_name)
        return false;  // "a/.." resolves through whatever "a" is
      if (++ups > depth)
        return false;
    } else {
      seen_name = true;
    }
  }
  return true;
}

}  // namespace platform::archive
