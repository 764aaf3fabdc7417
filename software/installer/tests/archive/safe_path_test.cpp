#include <gtest/gtest.h>

#include "platform/archive/SafePath.h"

namespace {

using platform::archive::IsContainedLinkTarget;
using platform::archive::SplitEntryPath;
using Parts = std::vector<std::string>;

// Stored paths are split into components, and only those that stay inside are accepted.
TEST(SafePath, EntryPaths) {
  const std::vector<std::pair<std::string, std::optional<Parts>>> cases = {
      {"a/b.txt", Parts{"a", "b.txt"}},
      {"a\\b.txt", Parts{"a", "b.txt"}},
      {"./a//b/", Parts{"a", "b"}},
      {"..a/b..", Parts{"..a", "b.."}},
      {"../a", std::nullopt},
      {"a/../../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\share\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"", std::nullopt},
      {"./.", std::nullopt},
  };
  for (const auto& [stored, expected] : cases)
    EXPECT_EQ(SplitEntryPath(stored), expected) << stored;
}

// Link targets: relative, climbing only at the front and no higher than the destination.
TEST(SafePath, LinkTargets) {
  const std::vector<std::tuple<Parts, std::string, bool>> cases = {
      {{"lib", "libz.so"}, "libz.so.1", true},
      {{"lib", "x"}, "../bin/tool", true},
      {{"a", "b", "x"}, "../../top", true},
      {{"x"}, ".", true},
      {{"x"}, "../out", false},
      {{"a", "x"}, "../../out", false},
      {{"x"}, "self/..", false},
      {{"x"}, "a/../b", false},
      {{"x"}, "/etc", false},
      {{"x"}, "", false},
  };
  for (const auto& [link, target, expected] : cases)
    EXPECT_EQ(IsContainedLinkTarget(link, target), expected) << target;
}

}  // namespace
