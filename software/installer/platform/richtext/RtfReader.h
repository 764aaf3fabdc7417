#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads RTF documents as word processors write them into an attributed document: paragraphs
// of runs with font, size, weight, slant, underline, colour and link target. Everything the
// model cannot show (pictures, style sheets, document information, headers, objects,
// destinations marked with \*) is skipped. The reader never fails: damaged or hostile input
// gives the text it could read. It is iterative (no recursion), nests at most
// `ReadLimits::max_depth` groups (deeper content is dropped) and its output is bounded by the
// limits below, so allocation stays proportional to the input.
namespace platform::richtext::rtf {

// Character format of one run. Size is in half-points (RTF's \fs); colour is ARGB.
struct TextFormat {
  int font = -1;  // index in Document::fonts; -1 when the font table names none
  int half_points = 24;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::uint32_t color = 0xFF000000;

  bool operator==(const TextFormat&) const = default;
};

// Text with one format. `link` is the index in Document::links of the target of the
// HYPERLINK field the run belongs to, or -1.
struct Run {
  std::string text;  // UTF-8; "\t" for tabs and table cells, "\n" for line breaks
  TextFormat format;
  int link = -1;
};

enum class Align { kLeft, kCenter, kRight, kJustify };

// Paragraph geometry is in twips (1/20 point), as RTF writes it.
struct ParagraphFormat {
  Align align = Align::kLeft;
  int left_indent = 0;
  int right_indent = 0;
  int first_line_indent = 0;
  int space_before = 0;
  int space_after = 0;
};

struct Paragraph : ParagraphFormat {
  std::vector<Run> runs;
};

struct Document {
  std::vector<Paragraph> paragraphs;
  std::vector<std::string> fonts;  // family names, as the font table wrote them
  // Link targets as the document wrote them, unchecked: whoever opens one decides what is
  // allowed.
  std::vector<std::string> links;

  const std::string& FontOf(const Run& run) const;
  const std::string& LinkOf(const Run& run) const;

  // The text of all paragraphs, each followed by "\n"; for tests and searching.
  std::string PlainText() const;
};

struct ReadLimits {
  std::size_t max_depth = 200;            // group nesting kept; deeper groups are skipped
  std::size_t max_text_bytes = 8u << 20;  // UTF-8 text kept in the document
  std::size_t max_paragraphs = 200000;
  std::size_t max_table_entries = 4096;  // fonts, colours and fields each
  std::size_t max_link_bytes = 2048;     // longer link targets are dropped
};

Document ReadRtf(std::string_view bytes, const ReadLimits& limits = {});

// Whether `bytes` starts like an RTF document: at least two bytes, the first two "{\".
bool LooksLikeRtf(std::string_view bytes);

}  // namespace platform::richtext::rtf
