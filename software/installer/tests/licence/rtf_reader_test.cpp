#include <gtest/gtest.h>

#include <string>

#include "platform/richtext/RtfReader.h"
#include "support/Files.h"

namespace rtf = platform::richtext::rtf;

namespace {

std::string ReadFixture(const std::string& name) {
  return test_support::ReadFile(std::string(ZELVON_TEST_DATA) + "/licence/" + name);
}

// The first run of `doc` whose text contains `needle`, or null.
const rtf::Run* FindRun(const rtf::Document& doc, std::string_view needle) {
  for (const rtf::Paragraph& p : doc.paragraphs)
    for (const rtf::Run& r : p.runs)
      if (r.text.find(needle) != std::string::npos)
        return &r;
  return nullptr;
}

const rtf::Paragraph* FindParagraph(const rtf::Document& doc, std::string_view needle) {
  for (const rtf::Paragraph& p : doc.paragraphs) {
    std::string text;
    for (const rtf::Run& r : p.runs)
      text += r.text;
    if (text.find(needle) != std::string::npos)
      return &p;
  }
  return nullptr;
}

// A licence saved by a word processor in code page 1250 reads as its Czech text with its
// formatting, and nothing of its header, style sheet, info, theme or data destinations shows.
TEST(RtfReaderTest, ReadsWordProcessorLicenceInCodePage1250) {
  rtf::Document doc = rtf::ReadRtf(ReadFixture("word_cp1250.rtf"));
  EXPECT_EQ(doc.PlainText(),
            "Licenční podmínky prohlížeče Zelvon\n"
            "Tato licenční smlouva (dále jen „Smlouva“) upravuje užívání prohlížeče. Přečtěte "
            "si ji prosím pozorně.\n"
            "1. Udělení licence\nSoftware smíte používat zdarma – bez záruky.\n"
            "Úplné znění najdete na www.zelvon.example/licence nebo napište na "
            "licence@zelvon.example.\n");

  const rtf::Run* title = FindRun(doc, "Licenční podmínky");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->format.bold);
  EXPECT_EQ(title->format.half_points, 32);
  EXPECT_EQ(doc.FontOf(*title), "Arial");
  EXPECT_EQ(FindParagraph(doc, "Licenční podmínky")->align, rtf::Align::kCenter);

  const rtf::Run* body = FindRun(doc, "Tato licenční");
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->format.bold);
  EXPECT_EQ(body->format.half_points, 22);
  EXPECT_EQ(doc.FontOf(*body), "Calibri");
  EXPECT_EQ(FindParagraph(doc, "Tato licenční")->align, rtf::Align::kJustify);
  EXPECT_TRUE(FindRun(doc, "Smlouva")->format.italic);
  EXPECT_TRUE(FindRun(doc, "1. Udělení")->format.underline);
  EXPECT_EQ(FindParagraph(doc, "1. Udělení")->left_indent, 720);

  const rtf::Run* web = FindRun(doc, "www.zelvon.example/licence");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(doc.LinkOf(*web), "https://www.zelvon.example/licence");
  EXPECT_TRUE(web->format.underline);
  const rtf::Run* mail = FindRun(doc, "licence@zelvon.example");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(doc.LinkOf(*mail), "mailto:licence@zelvon.example");
  EXPECT_EQ(mail->format.color, 0xFF0563C1u);
  EXPECT_EQ(FindRun(doc, " nebo napište")->link, -1);
}

// A licence saved with \uN escapes and code-page fallbacks reads each character once, honours
// \ucN, the symbol font's bullet, a hyperlink without switches and characters outside 1250.
TEST(RtfReaderTest, ReadsUnicodeEscapesWithFallbacks) {
  rtf::Document doc = rtf::ReadRtf(ReadFixture("libreoffice_unicode.rtf"));
  EXPECT_EQ(doc.PlainText(),
            "Licenční ujednání s koncovým uživatelem\n"
            "Instalací prohlížeče Zelvon souhlasíte s těmito podmínkami…\n"
            "•\tŽádná záruka: software je poskytován „tak, jak je“.\n"
            "Zásady ochrany osobních údajů中文\n");
  const rtf::Run* heading = FindRun(doc, "ujednání");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->format.color, 0xFFCC0000u);
  EXPECT_EQ(heading->format.half_points, 28);
  EXPECT_TRUE(heading->format.bold);
  EXPECT_EQ(doc.FontOf(*heading), "Liberation Sans");
  EXPECT_TRUE(FindRun(doc, "Zelvon")->format.italic);
  const rtf::Paragraph* bullet = FindParagraph(doc, "Žádná");
  EXPECT_EQ(bullet->left_indent, 567);
  EXPECT_EQ(bullet->first_line_indent, -283);
  const rtf::Run* privacy = FindRun(doc, "Zásady");
  ASSERT_NE(privacy, nullptr);
  EXPECT_EQ(doc.LinkOf(*privacy), "https://www.zelvon.example/privacy");
  EXPECT_EQ(privacy->format.color, 0xFF000080u);
  EXPECT_EQ(FindRun(doc, "中文")->link, -1);
}

// Small documents give exactly the text a reader of RTF expects.
TEST(RtfReaderTest, TextOfSmallDocuments) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      {R"({\rtf1\ansi\ansicpg1250 P\'f8\'edli\'9a \'9elu\'9dou\'e8k\'fd k\'f9\'f2})",
       "Příliš žluťoučký kůň\n"},
      // The font's charset wins over the document's code page.
      {R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset238 A;}{\f1\fcharset204 B;}}\f0 \'e8\f1 \'e8})",
       "čи\n"},
      {R"({\rtf1\cpg \u269?\u-3913?\uc2\u283xx\uc0\u382 z})",
       "č\xEF\x82\xB7"
       "ěžz\n"},
      {R"({\rtf1 \u55357?\u56832?})", "😀\n"},
      {R"({\rtf1 a\u56832?b\u55357?})",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\n"},
      {R"({\rtf1 \{braces\} and \\backslash\~nbsp\_hyphen\-soft})",
       "{braces} and \\backslash\xC2\xA0nbsp\xE2\x80\x91hyphensoft\n"},
      {R"({\rtf1 one\par two\line three\tab four\par})", "one\ntwo\nthree\tfour\n"},
      {R"({\rtf1 a{\*\unknowndest hidden}b{\pict\bin4 }{\}x}c{\v gone}d})", "abcd\n"},
      {R"({\rtf1 kept\unknownword text})", "kepttext\n"},
      {R"({\rtf1 {\field{\*\fldinst PAGE}{\fldrslt 7}}})", "7\n"},
      {R"({\rtf1 truncated\'e)", "truncated\n"},
      {R"({\rtf1 extra}}} closing})", "extra closing\n"},
      {"plain text, no RTF", "plain text, no RTF\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtf::ReadRtf(c.rtf).PlainText(), c.text) << c.rtf;
  }
}

// Field instructions give a link target only for HYPERLINK to an outside target.
TEST(RtfReaderTest, HyperlinkTargets) {
  struct Case {
    const char* inst;
    const char* link;
  };
  const Case cases[] = {
      {R"(HYPERLINK "https://a.example/x y")", "https://a.example/x y"},
      {R"( hyperlink http://b.example )", "http://b.example"},
      {R"(HYPERLINK \\o "tip" "https://c.example")", "https://c.example"},
      {R"(HYPERLINK \\l "anchor")", ""},
      {R"(HYPERLINK)", ""},
      {R"(REF bookmark \\h)", ""},
  };
  for (const Case& c : cases) {
    std::string doc =
        std::string(R"({\rtf1{\field{\*\fldinst )") + c.inst + R"(}{\fldrslt {\ul text}}}})";
    rtf::Document d = rtf::ReadRtf(doc);
    const rtf::Run* run = FindRun(d, "text");
    ASSERT_NE(run, nullptr) << c.inst;
    EXPECT_EQ(d.LinkOf(*run), c.link) << c.inst;
  }
}

// Hostile input stays within the limits: deep nesting, endless fields, huge parameters and
// binary lengths neither crash nor grow the document past its bounds.
TEST(RtfReaderTest, HostileInputStaysBounded) {
  std::string deep =
      "{\\rtf1 top" + std::string(200000, '{') + "deep" + std::string(200000, '}') + " end}";
  EXPECT_EQ(rtf::ReadRtf(deep).PlainText(), "top end\n");

  std::string fields = "{\\rtf1 ";
  for (int i = 0; i < 20000; ++i)
    fields += "{\\field{\\*\\fldinst HYPERLINK \"https://x.example/\"}{\\fldrslt\\fldrslt a}}";
  rtf::Document many = rtf::ReadRtf(fields + "}");
  EXPECT_LE(many.links.size(), rtf::ReadLimits{}.max_table_entries);
  EXPECT_EQ(many.PlainText().size(), 20001u);

  rtf::Document odd = rtf::ReadRtf(
      "{\\rtf1\\fs99999999999999999999\\bin99999999999999 x}\\u-99999999999\\uc-5 \\cf-3 y");
  EXPECT_LE(odd.PlainText().size(), 8u);

  rtf::ReadLimits small;
  small.max_text_bytes = 10;
  small.max_paragraphs = 3;
  std::string lots = "{\\rtf1 ";
  for (int i = 0; i < 1000; ++i)
    lots += "{\\b a}{\\i b}\\par ";
  rtf::Document bounded = rtf::ReadRtf(lots + "}", small);
  EXPECT_LE(bounded.paragraphs.size(), 3u);
  EXPECT_LE(bounded.PlainText().size(), 10u + 3u);
}

// The acceptance test of a downloaded licence: exactly the first two bytes "{\".
TEST(RtfReaderTest, LooksLikeRtf) {
  EXPECT_TRUE(rtf::LooksLikeRtf("{\\rtf1}"));
  EXPECT_TRUE(rtf::LooksLikeRtf("{\\"));
  EXPECT_FALSE(rtf::LooksLikeRtf("{"));
  EXPECT_FALSE(rtf::LooksLikeRtf(""));
  EXPECT_FALSE(rtf::LooksLikeRtf(" {\\rtf1}"));
  EXPECT_FALSE(rtf::LooksLikeRtf("\xEF\xBB\xBF{\\rtf1}"));
  EXPECT_FALSE(rtf::LooksLikeRtf("<html>"));
}

}  // namespace
