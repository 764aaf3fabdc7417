#pragma once

#include <string>
#include <string_view>

// The words of RTF that the reader looks up: character sets, destinations it skips, and the
// instruction of a link field.
namespace platform::richtext::rtf {

// The Windows code page of an RTF \fcharset; 0 when it names none the reader knows.
int CodePageOfCharset(int charset);

// Whether `word` starts a destination whose content the document model has no place for.
bool IsSkippedDestination(std::string_view word);

// Appends `c` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The target of a field instruction `HYPERLINK "target" \o "tip"`; empty for other fields
// and for links to a place inside the document (\l).
std::string HyperlinkTarget(std::string_view inst);

}  // namespace platform::richtext::rtf
