#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "platform/runtime/GlibcCompat.h"

namespace {

// The shipped executable's std::random_device draws through this function: a constant, a
// counter or a generator stuck on some bits would make every "random" id alike.
TEST(GlibcCompatTest, WrappedArc4randomDrawsIndependentBits) {
  std::set<std::uint32_t> seen;
  std::uint32_t any_set = 0;
  std::uint32_t any_clear = 0;
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t value = __wrap_arc4random();
    seen.insert(value);
    any_set |= value;
    any_clear |= ~value;
  }
  EXPECT_GE(seen.size(), 250u);
  EXPECT_EQ(any_set, 0xFFFFFFFFu);
  EXPECT_EQ(any_clear, 0xFFFFFFFFu);
}

}  // namespace
