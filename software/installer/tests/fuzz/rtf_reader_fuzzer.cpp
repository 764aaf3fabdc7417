// The RTF reader on arbitrary bytes: it never fails, keeps its limits, gives well-formed UTF-8
// and only format and link indices that exist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/richtext/RtfReader.h"

namespace rtf = platform::richtext::rtf;

namespace {

void CheckDocument(const rtf::Document& doc, const rtf::ReadLimits& limits) {
  FUZZ_CHECK(doc.paragraphs.size() <= limits.max_paragraphs);
  FUZZ_CHECK(doc.fonts.size() <= limits.max_table_entries);
  FUZZ_CHECK(doc.links.size() <= limits.max_table_entries);
  for (const std::string& font : doc.fonts)
    FUZZ_CHECK(fuzz::IsValidUtf8(font));
  for (const std::string& link : doc.links) {
    FUZZ_CHECK(!link.empty() && link.size() <= limits.max_link_bytes);
    FUZZ_CHECK(fuzz::IsValidUtf8(link));
  }
  std::size_t text_bytes = 0;
  for (const rtf::Paragraph& paragraph : doc.paragraphs) {
    for (const rtf::Run& run : paragraph.runs) {
      FUZZ_CHECK(fuzz::IsValidUtf8(run.text));
      FUZZ_CHECK(run.format.font >= -1 && run.format.font < static_cast<int>(doc.fonts.size()));
      FUZZ_CHECK(run.link >= -1 && run.link < static_cast<int>(doc.links.size()));
      doc.FontOf(run);
      doc.LinkOf(run);
      text_bytes += run.text.size();
    }
  }
  FUZZ_CHECK(text_bytes <= limits.max_text_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const rtf::ReadLimits defaults;
  CheckDocument(rtf::ReadRtf(bytes, defaults), defaults);
  // Tight limits reach the paths where tables, depth and text run out.
  rtf::ReadLimits tight;
  tight.max_depth = 4;
  tight.max_text_bytes = 64;
  tight.max_paragraphs = 3;
  tight.max_table_entries = 2;
  tight.max_link_bytes = 16;
  CheckDocument(rtf::ReadRtf(bytes, tight), tight);
  rtf::LooksLikeRtf(bytes);
  return 0;
}
