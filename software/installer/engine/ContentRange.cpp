#include "engine/ContentRange.h"

#include <strings.h>

#include <charconv>

namespace {

// Reads a decimal number from the front of `text` up to `end_mark`, which it consumes.
bool ReadNumber(std::string_view& text, char end_mark, std::uint64_t& value) {
  const std::size_t mark = text.find(end_mark);
  if (mark == 0 || mark == std::string_view::npos)
    return false;
  const char* first = text.data();
  const char* last = text.data() + mark;
  if (*first < '0' || *first > '9')
    return false;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last)
    return false;
  text.remove_prefix(mark + 1);
  return true;
}

}  // namespace

bool SameEntity(std::string_view etag, std::string_view validator) {
  return etag.empty() || validator.empty() || validator.front() != '"' || etag == validator;
}

bool IsRestOfBody(std::string_view content_range, std::uint64_t from, std::uint64_t total) {
  return total != 0 && IsSpanOfBody(content_range, from, total - 1, total);
}

bool IsSpanOfBody(std::string_view content_range,
                  std::uint64_t from,
                  std::uint64_t to,
                  std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes ";
  if (from > to || to >= total || content_range.size() < kUnit.size() ||
      strncasecmp(content_range.data(), kUnit.data(), kUnit.size()) != 0) {
    return false;
  }
  std::string_view text = content_range.substr(kUnit.size());
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length = 0;
  if (!ReadNumber(text, '-', first) || !ReadNumber(text, '/', last))
    return false;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return false;
  const auto [stop, error] = std::from_chars(text.data(), end, length);
  if (error != std::errc() || stop != end)
    return false;
  return first == from && last == to && length == total;
}
