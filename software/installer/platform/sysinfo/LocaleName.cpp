#include "platform/sysinfo/LocaleName.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::sysinfo {
namespace {

// kLanguageNames, kRegionNames, kScriptNames: generated from iso-codes at build time.
#include "LocaleNameTable.inc"

constexpr bool IsSortedByCode(std::span<const LocaleNameEntry> table) {
  return std::ranges::adjacent_find(table, [](const LocaleNameEntry& a, const LocaleNameEntry& b) {
           return !(a.code < b.code);
         }) == table.end();
}
static_assert(IsSortedByCode(kLanguageNames) && IsSortedByCode(kRegionNames) &&
              IsSortedByCode(kScriptNames));

std::optional<std::string_view> FindName(LocaleNameKind kind, std::string_view code) {
  const std::span<const LocaleNameEntry> table = LocaleNames(kind);
  const auto found = std::ranges::lower_bound(table, code, {}, &LocaleNameEntry::code);
  if (found == table.end() || found->code != code)
    return std::nullopt;
  return found->name;
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool AllAlpha(std::string_view s) {
  return std::ranges::all_of(s, IsAlpha);
}
bool AllDigits(std::string_view s) {
  return std::ranges::all_of(s, IsDigit);
}
bool AllAlnum(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return IsAlpha(c) || IsDigit(c); });
}

char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string Lower(std::string_view s) {
  std::string result(s);
  std::ranges::transform(result, result.begin(), LowerChar);
  return result;
}
std::string Upper(std::string_view s) {
  std::string result(s);
  std::ranges::transform(result, result.begin(), UpperChar);
  return result;
}
std::string Title(std::string_view s) {
  std::string result = Lower(s);
  if (!result.empty())
    result[0] = UpperChar(result[0]);
  return result;
}

struct Subtags {
  std::string language;
  std::string script;
  std::string region;
  std::vector<std::string> variants;
};

std::vector<std::string_view> Split(std::string_view tag) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = tag.find('-', start);
    parts.push_back(tag.substr(start, end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

// Whether parts are well-formed extensions ("u-ca-gregory": a singleton other than "x", each
// once, then subtags of 2-8 characters) followed by an optional private-use part ("x-foo").
bool IsExtensionsAndPrivateUse(std::span<const std::string_view> parts) {
  std::string singletons;
  size_t i = 0;
  while (i < parts.size() && parts[i].size() == 1 && LowerChar(parts[i][0]) != 'x') {
    const char singleton = LowerChar(parts[i++][0]);
    if (singletons.find(singleton) != std::string::npos)
      return false;
    singletons += singleton;
    const size_t first = i;
    while (i < parts.size() && parts[i].size() >= 2)
      ++i;
    if (i == first)
      return false;
  }
  if (i == parts.size())
    return true;
  return LowerChar(parts[i][0]) == 'x' && parts[i].size() == 1 && i + 1 < parts.size();
}

// The parts of a well-formed tag that name something, in canonical case; nullopt when the tag
// is not well formed: language (2-8 letters) [-extlang]{0,3} [-script] [-region] [-variant]*
// [-singleton-ext]* [-x-private].
std::optional<Subtags> Parse(std::string_view tag) {
  const std::vector<std::string_view> split = Split(tag);
  const std::span<const std::string_view> parts = split;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 8 || !AllAlnum(part))
      return std::nullopt;
  }
  const size_t count = parts.size();
  size_t i = 0;
  Subtags subtags;
  if (parts[i].size() < 2 || !AllAlpha(parts[i]))
    return std::nullopt;
  subtags.language = Lower(parts[i++]);
  if (subtags.language.size() <= 3) {
    for (int extlang = 0; extlang < 3 && i < count && parts[i].size() == 3 && AllAlpha(parts[i]);
         ++extlang, ++i) {
      if (extlang == 0)
        subtags.language = Lower(parts[i]);
    }
  }
  if (i < count && parts[i].size() == 4 && AllAlpha(parts[i]))
    subtags.script = Title(parts[i++]);
  if (i < count && ((parts[i].size() == 2 && AllAlpha(parts[i])) ||
                    (parts[i].size() == 3 && AllDigits(parts[i])))) {
    subtags.region = Upper(parts[i++]);
  }
  while (i < count && (parts[i].size() >= 5 || (parts[i].size() == 4 && IsDigit(parts[i][0])))) {
    std::string variant = Upper(parts[i++]);
    if (std::ranges::find(subtags.variants, variant) != subtags.variants.end())
      return std::nullopt;
    subtags.variants.push_back(std::move(variant));
  }
  if (!IsExtensionsAndPrivateUse(parts.subspan(i)))
    return std::nullopt;
  return subtags;
}

}  // namespace

std::span<const LocaleNameEntry> LocaleNames(LocaleNameKind kind) {
  switch (kind) {
    case LocaleNameKind::kLanguage:
      return kLanguageNames;
    case LocaleNameKind::kRegion:
      return kRegionNames;
    case LocaleNameKind::kScript:
      return kScriptNames;
  }
  return {};
}

std::string LocaleEnglishDisplayName(std::string_view bcp47) {
  const std::optional<Subtags> subtags = Parse(bcp47);
  if (!subtags)
    return {};
  std::string result(
      FindName(LocaleNameKind::kLanguage, subtags->language).value_or(subtags->language));
  std::vector<std::string> details;
  if (!subtags->script.empty()) {
    details.emplace_back(
        FindName(LocaleNameKind::kScript, subtags->script).value_or(subtags->script));
  }
  if (!subtags->region.empty()) {
    details.emplace_back(
        FindName(LocaleNameKind::kRegion, subtags->region).value_or(subtags->region));
  }
  if (!subtags->variants.empty()) {
    std::string variants;
    for (const std::string& variant : subtags->variants) {
      if (!variants.empty())
        variants += '_';
      variants += variant;
    }
    details.push_back(std::move(variants));
  }
  for (size_t i = 0; i < details.size(); ++i) {
    result += i == 0 ? " (" : ", ";
    result += details[i];
  }
  if (!details.empty())
    result += ')';
  return result;
}

}  // namespace platform::sysinfo
