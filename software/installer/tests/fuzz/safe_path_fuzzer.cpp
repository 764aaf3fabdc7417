// The path rules in front of archive extraction: an accepted entry path has only plain names,
// and an accepted link target, resolved from the link's folder, never climbs above the
// destination. Input: the entry path, a line feed, the link target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/archive/SafePath.h"

using platform::archive::IsContainedLinkTarget;
using platform::archive::SplitEntryPath;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view entry = input.substr(0, line_end);
  const std::string_view target =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto parts = SplitEntryPath(entry);
  if (!parts)
    return 0;
  FUZZ_CHECK(!parts->empty());
  for (const std::string& part : *parts) {
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    FUZZ_CHECK(part.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  }
  if (!IsContainedLinkTarget(*parts, target))
    return 0;
  // Resolve the target by hand: depth below the destination never goes negative, and no ".."
  // follows a name (that would resolve through whatever the name is).
  FUZZ_CHECK(!target.empty() && target.front() != '/');
  long depth = static_cast<long>(parts->size()) - 1;
  bool seen_name = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= target.size(); ++i) {
    if (i < target.size() && target[i] != '/')
      continue;
    const std::string_view part = target.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      FUZZ_CHECK(!seen_name);
      FUZZ_CHECK(--depth >= 0);
    } else {
      FUZZ_CHECK(part.find('\0') == std::string_view::npos);
      seen_name = true;
    }
  }
  return 0;
}
