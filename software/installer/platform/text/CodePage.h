#pragma once

#include <string>
#include <string_view>

// Conversion of legacy code-page text (Windows code page numbers) to UTF-8.
namespace platform::text {

// Whether `code_page` names a code page this converter knows.
bool IsKnownCodePage(int code_page);

// Converts `bytes` in `code_page` to UTF-8. An unknown code page is read as 1252; a byte
// sequence the code page does not define becomes U+FFFD, one per offending byte, so the
// output never holds invalid UTF-8 and is at most three bytes per input byte.
std::string CodePageToUtf8(int code_page, std::string_view bytes);

}  // namespace platform::text
