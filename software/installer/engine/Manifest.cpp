#include "engine/Manifest.h"

#include "engine/Download.h"
#include "system/Config.h"
#include "system/SystemInfo.h"

namespace {

constexpr std::string_view kUrlKey = "url: ";
constexpr std::string_view kShaKey = "sha512: ";

// Whether the text before a key on its line is only indentation and list dashes ("  - "), so
// that the key starts a mapping entry rather than sitting inside a comment or another value.
bool IsKeyPrefix(std::string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == ' ') continue;
    if (prefix[i] == '-' && i + 1 < prefix.size() && prefix[i + 1] == ' ') continue;
    return false;
  }
  return true;
}

std::string_view TrimValue(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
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

std::string PackageUrlFromManifest(std::string_view body) {
  if (body.size() < kUrlKey.size()) return {};
  const std::size_t key = body.find(kUrlKey);
  if (key == std::string_view::npos) return {};
  const std::size_t start = key + kUrlKey.size();
  const std::size_t end = body.find('\n', start);
  return std::string(body.substr(start, end == std::string_view::npos ? body.npos : end - start));
}

std::string PackageSha512FromManifest(std::string_view body) {
  const std::size_t key = body.find(kUrlKey);
  if (key == std::string_view::npos) return {};
  const std::size_t line_start = body.rfind('\n', key) == std::string_view::npos ? 0 : body.rfind('\n', key) + 1;
  const std::size_t column = key - line_start;
  if (!IsKeyPrefix(body.substr(line_start, column))) return {};

  std::size_t next = body.find('\n', key);
  while (next != std::string_view::npos) {
    const std::size_t start = next + 1;
    next = body.find('\n', start);
    std::string_view line = body.substr(start, next == std::string_view::npos ? body.npos : next - start);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || line[indent] == '\r' || line[indent] == '#') continue;
    if (indent < column) break;  // the mapping has ended
    if (indent > column) continue;  // nested under another key
    line.remove_prefix(indent);
    if (line.substr(0, kShaKey.size()) == kShaKey) return std::string(TrimValue(line.substr(kShaKey.size())));
  }
  return {};
}

PackageLocation GetPackageLocation() {
  const ByteBuffer bytes = DownloadToMemory(ManifestRequestUrl());
  const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {PackageUrlFromManifest(body), PackageSha512FromManifest(body)};
}

std::string GetPackageUrl() { return GetPackageLocation().url; }
