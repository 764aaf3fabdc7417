#include <gtest/gtest.h>

#include <string>

#include "platform/richtext/RtfReader.h"
#include "support/Files.h"

namespace rtf = platform::richtext::rtf;

namespace {

std::string ReadFuzzFixture(const std::string& name) {
  return test_support::ReadFile(std::string(ZELVON_TEST_DATA) + "/../fuzz/corpus/rtf_reader/" +
                                name);
}

}  // namespace

// A font name longer than the kept length is cut between characters, never inside one: the
// family handed to the text layout stays well-formed UTF-8 (found by fuzzing).
TEST(RtfReaderHostileTest, LongFontNameIsCutBetweenCharacters) {
  const std::string bytes = ReadFuzzFixture("font_name_cut_in_character.rtf");
  ASSERT_FALSE(bytes.empty());
  const rtf::Document doc = rtf::ReadRtf(bytes);
  ASSERT_EQ(doc.fonts.size(), 1u);
  EXPECT_EQ(doc.fonts[0], std::string(127, 'a'));
  ASSERT_EQ(doc.paragraphs.size(), 1u);
  EXPECT_EQ(doc.FontOf(doc.paragraphs[0].runs.at(0)), std::string(127, 'a'));
}

// A field opened inside a field instruction once the field table is full has no slot: its
// text is dropped instead of being written before the table, and reading goes on (found by
// fuzzing; the sanitizer build shows the out-of-bounds write).
TEST(RtfReaderHostileTest, FieldInsideInstructionPastFullTableIsSkipped) {
  const std::string bytes = ReadFuzzFixture("field_in_instruction_past_table.rtf");
  ASSERT_FALSE(bytes.empty());
  rtf::ReadLimits limits;
  limits.max_table_entries = 2;
  const rtf::Document doc = rtf::ReadRtf(bytes, limits);
  EXPECT_EQ(doc.PlainText(), "link after\n");
  ASSERT_EQ(doc.links.size(), 1u);
  EXPECT_EQ(doc.links[0], "https://zelvon.example/");
}
