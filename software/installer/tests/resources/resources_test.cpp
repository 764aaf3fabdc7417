#include <gtest/gtest.h>

#include <cstring>

#include "resources/Resources.h"

// The console tool is embedded whole: an ELF executable of plausible size.
TEST(Resources, CarryTheConsoleTool) {
  const auto tool = resources::Find("EXE", 141);
  ASSERT_GT(tool.size(), 100000u);
  EXPECT_EQ(std::memcmp(tool.data(), "\x7f" "ELF", 4), 0);
}

// Lookups match type and id together; unknown ones are empty.
TEST(Resources, UnknownTypeOrIdIsEmpty) {
  EXPECT_TRUE(resources::Find("EXE", 142).empty());
  EXPECT_TRUE(resources::Find("DLL", 141).empty());
  EXPECT_TRUE(resources::Find("DLL", 202).empty());
}
