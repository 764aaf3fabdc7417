#pragma once

#include <span>
#include <string>
#include <string_view>

// English display names of locales, from tables built into the program: no locale library,
// whose soname would tie the executable to one distribution release.
namespace platform::sysinfo {

// English display name of a BCP 47 language tag: the language's name, then in parentheses
// the script's and the territory's names and the variants ("cs-CZ" -> "Czech (Czechia)",
// "sr-Latn-RS" -> "Serbian (Latin, Serbia)"). A subtag without a name shows as its code in
// canonical case ("xx-yy" -> "xx (YY)"), variants in capitals joined by "_"; the first
// extended language subtag stands for the language ("zh-yue" -> "Cantonese"); extensions and
// private use add nothing. Empty for an empty or ill-formed tag.
std::string LocaleEnglishDisplayName(std::string_view bcp47);

struct LocaleNameEntry {
  std::string_view code;
  std::string_view name;
};

enum class LocaleNameKind { kLanguage, kRegion, kScript };

// The built-in names of one kind, sorted by code: languages in lower case ("cs", "ces",
// "cze"), territories in capitals or digits ("CZ"), scripts in title case ("Latn").
std::span<const LocaleNameEntry> LocaleNames(LocaleNameKind kind);

}  // namespace platform::sysinfo
