#include "engine/Manifest.h"

#include <charconv>
#include <optional>
#include <vector>

#include "engine/Download.h"
#include "system/Config.h"
#include "system/SystemInfo.h"

namespace {

constexpr std::string_view kUrlKey = "url";
constexpr std::string_view kShaKey = "sha512";
constexpr std::string_view kSizeKey = "size";

// One "key: value" line of a block mapping.
struct KeyLine {
  std::size_t column = 0;    // where the key starts
  bool starts_item = false;  // a list dash comes right before the key
  std::string_view key;
  std::string_view value;  // untrimmed, up to the line's end
};

std::vector<std::string_view> SplitLines(std::string_view body) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= body.size();) {
    const std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(body.substr(start));
      break;
    }
    lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The key of a line whose text before it is only indentation and list dashes ("  - "); none
// for blank lines, comments and anything else.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  KeyLine parsed;
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && line[at] == ' ')
      ++at;
    if (at + 1 < line.size() && line[at] == '-' && line[at + 1] == ' ') {
      parsed.starts_item = true;
      ++at;
      continue;
    }
    break;
  }
  if (at == line.size() || line[at] == '#' || line[at] == '\r')
    return std::nullopt;
  parsed.column = at;
  const std::size_t colon = line.find(": ", at);
  if (colon != std::string_view::npos) {
    parsed.key = line.substr(at, colon - at);
    parsed.value = line.substr(colon + 2);
    return parsed;
  }
  // A key whose value follows on deeper lines ("extra:").
  std::string_view rest = line.substr(at);
  if (!rest.empty() && rest.back() == '\r')
    rest.remove_suffix(1);
  if (rest.empty() || rest.back() != ':')
    return std::nullopt;
  parsed.key = rest.substr(0, rest.size() - 1);
  return parsed;
}

// The indentation of a line that holds content; none for blank lines and comments.
std::optional<std::size_t> ContentIndent(std::string_view line) {
  const std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos || line[indent] == '\r' || line[indent] == '#') {
    return std::nullopt;
  }
  return indent;
}

std::string_view TrimValue(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
    value.remove_suffix(1);
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

void TakeSibling(const KeyLine& line, PackageLocation& location) {
  const std::string_view value = TrimValue(line.value);
  if (line.key == kShaKey && location.sha512.empty()) {
    location.sha512 = std::string(value);
  } else if (line.key == kSizeKey && location.size == 0) {
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    if (error == std::errc() && end == value.data() + value.size())
      location.size = size;
  }
}

// Whether `line` still belongs to the mapping whose keys start at `column`, taking its key
// when it is one of the mapping's own. Scanning `forward`, the next list item ends the
// mapping; scanning backwards, the line that opens the item is the mapping's first and sets
// `item_started`. Blank lines, comments, deeper lines and sequence entries under a key belong.
bool ScanSibling(std::string_view line,
                 std::size_t column,
                 bool forward,
                 PackageLocation& location,
                 bool& item_started) {
  const std::optional<std::size_t> indent = ContentIndent(line);
  if (!indent || *indent > column)
    return true;
  const std::optional<KeyLine> key = ParseKeyLine(line);
  if (*indent == column && line[column] == '-' && (!key || key->column != column))
    return true;
  if (!key || key->column != column)
    return false;
  if (key->starts_item) {
    if (forward)
      return false;
    item_started = true;
  }
  TakeSibling(*key, location);
  return true;
}

}  // namespace

std::string ManifestRequestUrl(std::string_view update_host, std::string_view os_version) {
  std::string url = "https://";
  url += update_host;
  url += "/updater/v2/update/Stable/Stable.yml?platform=win32&platformArch=x64&platformVer=";
  url += os_version;
  return url;
}

std::string ManifestRequestUrl() {
  return ManifestRequestUrl(GetConfig().update_host, GetOsVersionText());
}

PackageLocation PackageLocationFromManifest(std::string_view body) {
  const std::vector<std::string_view> lines = SplitLines(body);
  std::size_t url_line = 0;
  std::optional<KeyLine> url;
  for (; url_line < lines.size(); ++url_line) {
    url = ParseKeyLine(lines[url_line]);
    if (url && url->key == kUrlKey)
      break;
  }
  if (url_line == lines.size())
    return {};

  PackageLocation location;
  location.url = std::string(TrimValue(url->value));
  // Keys after the url line, then (unless the url opens its list item) keys before it.
  bool item_started = url->starts_item;
  for (std::size_t i = url_line + 1; i < lines.size(); ++i) {
    if (!ScanSibling(lines[i], url->column, /*forward=*/true, location, item_started))
      break;
  }
  for (std::size_t i = url_line; i-- > 0 && !item_started;) {
    if (!ScanSibling(lines[i], url->column, /*forward=*/false, location, item_started))
      break;
  }
  return location;
}

PackageLocation GetPackageLocation(std::stop_token stop) {
  std::error_code ignored;  // any failure gives an empty location
  const ByteBuffer bytes = DownloadToMemory(ManifestRequestUrl(), ignored, std::move(stop), nullptr,
                                            {.expected_size = 0, .max_size = kMaxManifestSize});
  return PackageLocationFromManifest(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string GetPackageUrl() {
  return GetPackageLocation().url;
}
