#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <cstring>

// The console tool is embedded whole: an ELF executable of plausible size.
TEST(Resources, CarryTheConsoleTool) {
  const auto tool = resources::Find("EXE", 141);
  ASSERT_GT(tool.size(), 100000u);
  EXPECT_EQ(std::memcmp(tool.data(),
                        "\x7f"
                        "ELF",
                        4),
            0);
}

// Lookups match type and id together; unknown ones are empty.
TEST(Resources, UnknownTypeOrIdIsEmpty) {
  EXPECT_TRUE(resources::Find("EXE", 142).empty());
  EXPECT_TRUE(resources::Find("DLL", 141).empty());
  EXPECT_TRUE(resources::Find("DLL", 202).empty());
}

// The two faces that stand in for "Arial" are TrueType files, regular and bold.
TEST(Resources, CarryTheFontFaces) {
  const auto regular = resources::Find("OTF", 136);
  const auto bold = resources::Find("OTF", 137);
  for (const auto& face : {regular, bold}) {
    ASSERT_GT(face.size(), 100000u);
    EXPECT_EQ(std::memcmp(face.data(), "\x00\x01\x00\x00", 4), 0);  // TrueType outlines
  }
  EXPECT_FALSE(regular.size() == bold.size() &&
               std::memcmp(regular.data(), bold.data(), regular.size()) == 0);
}
