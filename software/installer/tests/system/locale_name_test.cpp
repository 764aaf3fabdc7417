#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysinfo/LocaleName.h"
#include "system/SystemInfo.h"

namespace {

using platform::sysinfo::LocaleEnglishDisplayName;
using platform::sysinfo::LocaleNameEntry;
using platform::sysinfo::LocaleNameKind;
using platform::sysinfo::LocaleNames;

// The reference: the English display name as the program took it from ICU before it had its
// own table (only this test links ICU now).
std::string IcuDisplayName(const std::string& tag) {
  if (tag.empty())
    return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus())
    return {};
  icu::UnicodeString name;
  locale.getDisplayName(icu::Locale::getEnglish(), name);
  std::string result;
  name.toUTF8String(result);
  return result;
}

std::string TableName(LocaleNameKind kind, std::string_view code) {
  for (const LocaleNameEntry& entry : LocaleNames(kind)) {
    if (entry.code == code)
      return std::string(entry.name);
  }
  return {};
}

// Whether ICU has no English name for a subtag and shows its code.
bool IcuShowsTheCode(LocaleNameKind kind, const std::string& code) {
  if (kind == LocaleNameKind::kLanguage)
    return IcuDisplayName(code) == code;
  return IcuDisplayName("und-" + code) == "Unknown language (" + code + ")";
}

// Whether our name for tag may differ from ICU's: only where ICU has no English name for a
// subtag and shows its code, and ours has the table's name in the code's place
// ("the (Nepal)" -> "Chitwania Tharu (Nepal)"). Takes tags of the simple shape
// language[-script][-region].
bool IsNamedWhereIcuShowsTheCode(const std::string& tag, const std::string& ours) {
  std::string expected = ours;
  std::istringstream parts(tag);
  bool first = true;
  for (std::string part; std::getline(parts, part, '-'); first = false) {
    LocaleNameKind kind = LocaleNameKind::kRegion;
    if (first) {
      kind = LocaleNameKind::kLanguage;
      for (char& c : part)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (part.size() == 4) {
      kind = LocaleNameKind::kScript;
    }
    const std::string name = TableName(kind, part);
    if (name.empty() || !IcuShowsTheCode(kind, part))
      continue;
    const size_t at = expected.find(name);
    if (at != std::string::npos)
      expected.replace(at, name.size(), part);
  }
  return expected != ours && expected == IcuDisplayName(tag);
}

// Compares our name with ICU's for each tag; returns the differences, one line each.
std::string Differences(const std::vector<std::string>& tags) {
  std::ostringstream out;
  for (const std::string& tag : tags) {
    const std::string ours = LocaleEnglishDisplayName(tag);
    const std::string icu = IcuDisplayName(tag);
    if (ours != icu && !IsNamedWhereIcuShowsTheCode(tag, ours))
      out << tag << ": \"" << ours << "\", ICU \"" << icu << "\"\n";
  }
  return out.str();
}

std::vector<std::string> Tags(LocaleNameKind kind, const std::string& prefix) {
  std::vector<std::string> tags;
  for (const LocaleNameEntry& entry : LocaleNames(kind))
    tags.push_back(prefix + std::string(entry.code));
  return tags;
}

}  // namespace

// Every built-in language, territory and script name reads as ICU's did.
TEST(LocaleNames, EveryTableEntryMatchesIcu) {
  EXPECT_EQ(Differences(Tags(LocaleNameKind::kLanguage, "")), "");
  EXPECT_EQ(Differences(Tags(LocaleNameKind::kRegion, "en-")), "");
  EXPECT_EQ(Differences(Tags(LocaleNameKind::kScript, "en-")), "");
}

// Every locale the C library supports, as LANG carries it, reads as ICU's did.
TEST(LocaleNames, SystemLocalesMatchIcu) {
  std::ifstream supported("/usr/share/i18n/SUPPORTED");
  ASSERT_TRUE(supported) << "the locales package lists the system's locales";
  std::vector<std::string> tags;
  for (std::string line; std::getline(supported, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    // "C.UTF-8" names no language.
    const std::string tag = PosixLocaleToBcp47(line.substr(0, line.find(' ')));
    if (!tag.empty() && std::ranges::find(tags, tag) == tags.end())
      tags.push_back(tag);
  }
  EXPECT_GT(tags.size(), 100u);
  EXPECT_EQ(Differences(tags), "");
}

// The shapes of tags: case, extended language, script, numeric territory, variants, and the
// ill-formed ones, which name nothing.
TEST(LocaleNames, TagShapesMatchIcu) {
  const std::vector<std::string> well_formed = {
      "cs-CZ",      "CS-cz",          "ces-CZ",      "cze",      "sr-Latn-RS",
      "zh-Hant-TW", "zh-Hans",        "EN-latn-us",  "ab-Cd",    "xx",
      "xx-YY",      "xx-Xxxx-YY",     "und",         "und-CZ",   "english",
      "english-US", "abcd",           "abcdefgh-US", "cs-203",   "en-999",
      "zh-yue-HK",  "zh-cmn-Hans-CN", "en-abc-def",  "en-abcde", "en-US-abcde-fghij",
      "en-0abc",    "en-1234",        "iw-IL",       "in-ID",    "mo-MD",
      "sh-RS",      "nb-NO",          "no-NO",       "the-NP"};
  // clang-format off
  const std::vector<std::string> ill_formed = {
      "", "C", "x", "a", "123", "cs_CZ", " en", "en ", "en--US", "-cs", "cs-", "cs-CZ-CZ",
      "en-US-1996-1996", "en-US-abcde-ABCDE", "abcdefghi", "en-0ab", "en-Latn-Cyrl", "abcd-efg",
      "english-abc", "en-Latn-abc", "en-abc-def-ghi-jkl", "aa-aa-aa", "en-US-u", "en-US-x",
      "en-US-a-x", "en-a-bc-a-de", "abc!def", "cs-CZ\xC3\xA9"};
  // clang-format on
  EXPECT_EQ(Differences(well_formed), "");
  EXPECT_EQ(Differences(ill_formed), "");
  for (const std::string& tag : ill_formed)
    EXPECT_EQ(IcuDisplayName(tag), "") << tag;
}

// POSIX locale names become BCP 47 names and English display names; each row is one locale
// as LANG carries it.
TEST(LocaleNames, PosixLocales) {
  struct Case {
    const char* posix;
    const char* name;
    const char* display_name;
  };
  const Case cases[] = {
      {"cs_CZ.UTF-8", "cs-CZ", "Czech (Czechia)"},
      {"cs_CZ", "cs-CZ", "Czech (Czechia)"},
      {"cs_cz.utf8", "cs-cz", "Czech (Czechia)"},
      {"en_US.UTF-8", "en-US", "English (United States)"},
      {"pt_BR.UTF-8", "pt-BR", "Portuguese (Brazil)"},
      {"zh_TW.UTF-8", "zh-TW", "Chinese (Taiwan)"},
      {"zh_HK.UTF-8", "zh-HK", "Chinese (Hong Kong SAR China)"},
      {"ru_RU.KOI8-R", "ru-RU", "Russian (Russia)"},
      {"ko_KR.EUC-KR", "ko-KR", "Korean (South Korea)"},
      {"nb_NO.UTF-8", "nb-NO", "Norwegian Bokmål (Norway)"},
      {"de_AT@euro", "de-AT", "German (Austria)"},
      {"de_DE.ISO-8859-15@euro", "de-DE", "German (Germany)"},
      {"sr_RS@latin", "sr-RS", "Serbian (Serbia)"},
      {"ca_ES.UTF-8@valencia", "ca-ES", "Catalan (Spain)"},
      {"yue_HK", "yue-HK", "Cantonese (Hong Kong SAR China)"},
      {"the_NP", "the-NP", "Chitwania Tharu (Nepal)"},
      {"sr_Latn_RS", "sr-Latn-RS", "Serbian (Latin, Serbia)"},
      {"en", "en", "English"},
      {"czech", "czech", "czech"},
      {"C", "", ""},
      {"C.UTF-8", "", ""},
      {"POSIX", "", ""},
      {"", "", ""},
      {"cs_CZ_", "cs-CZ-", ""},
      {"cs CZ", "cs CZ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosixLocaleToBcp47(c.posix), c.name) << c.posix;
    EXPECT_EQ(LocaleEnglishDisplayName(PosixLocaleToBcp47(c.posix)), c.display_name) << c.posix;
  }
}

// Where the names differ from ICU's on purpose: a language ICU has no English name for is
// named; variants show as codes, extensions and private use add nothing, and the irregular
// tags of old are ill-formed or read as their parts.
TEST(LocaleNames, KeptDifferences) {
  EXPECT_EQ(LocaleEnglishDisplayName("ber-MA"), "Berber languages (Morocco)");
  EXPECT_EQ(LocaleEnglishDisplayName("es-419"), "Spanish (419)");
  EXPECT_EQ(LocaleEnglishDisplayName("en-US-posix"), "English (United States, POSIX)");
  EXPECT_EQ(LocaleEnglishDisplayName("de-DE-1996"), "German (Germany, 1996)");
  EXPECT_EQ(LocaleEnglishDisplayName("en-US-u-ca-gregory"), "English (United States)");
  EXPECT_EQ(LocaleEnglishDisplayName("en-US-x-private"), "English (United States)");
  EXPECT_EQ(LocaleEnglishDisplayName("x-private"), "");
  EXPECT_EQ(LocaleEnglishDisplayName("i-klingon"), "");
  EXPECT_EQ(LocaleEnglishDisplayName("en-UK"), "English (UK)");
}
