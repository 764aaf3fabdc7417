// The locale display name on any text: a name comes only from a tag of letters, digits and
// dashes, is well-formed UTF-8 without control characters, and does not depend on the tag's case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/sysinfo/LocaleName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tag(reinterpret_cast<const char*>(data), size);
  const std::string name = platform::sysinfo::LocaleEnglishDisplayName(tag);
  if (name.empty())
    return 0;
  for (char c : tag) {
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-');
  }
  FUZZ_CHECK(fuzz::IsValidUtf8(name));
  for (char c : name)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  std::string lower(tag);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  FUZZ_CHECK(platform::sysinfo::LocaleEnglishDisplayName(lower) == name);
  return 0;
}
