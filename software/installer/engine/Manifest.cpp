#include "engine/Manifest.h"

#include <charconv>
#include <memory>
#include <vector>

#include "engine/Download.h"
#include "platform/yaml/Document.h"
#include "system/Config.h"
#include "system/SystemInfo.h"

namespace {

using platform::yaml::Document;
using platform::yaml::NodeKind;

// The value under `key` in a mapping: 0 when the key is absent; `duplicate` set when the key
// appears more than once (YAML forbids it and two readers could take different ones).
Document::Node ValueOf(const Document& document,
                       Document::Node mapping,
                       std::string_view key,
                       bool& duplicate) {
  Document::Node found = 0;
  for (const auto& [k, v] : document.Pairs(mapping)) {
    if (document.Kind(k) != NodeKind::kScalar || document.Scalar(k) != key)
      continue;
    if (found != 0)
      duplicate = true;
    found = v;
  }
  return found;
}

// A scalar value under `key`; empty when absent or not a scalar.
std::string_view ScalarOf(const Document& document,
                          Document::Node mapping,
                          std::string_view key,
                          bool& duplicate) {
  const Document::Node value = ValueOf(document, mapping, key, duplicate);
  if (value == 0 || document.Kind(value) != NodeKind::kScalar)
    return {};
  return document.Scalar(value);
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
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
  const std::unique_ptr<Document> document = Document::Parse(body);
  if (!document || document->Kind(document->Root()) != NodeKind::kMapping)
    return {};
  bool duplicate = false;
  const Document::Node root = document->Root();
  const Document::Node files = ValueOf(*document, root, "files", duplicate);
  std::string_view url;
  std::string_view sha512;
  std::string_view size;
  if (files != 0) {
    const std::vector<Document::Node> items = document->Items(files);
    if (items.empty() || document->Kind(items.front()) != NodeKind::kMapping)
      return {};
    url = ScalarOf(*document, items.front(), "url", duplicate);
    sha512 = ScalarOf(*document, items.front(), "sha512", duplicate);
    size = ScalarOf(*document, items.front(), "size", duplicate);
  } else {
    url = ScalarOf(*document, root, "path", duplicate);
    sha512 = ScalarOf(*document, root, "sha512", duplicate);
  }
  if (duplicate || url.empty())
    return {};

  PackageLocation location;
  location.url = std::string(url);
  if (IsWellFormedSha512(sha512))
    location.sha512 = std::string(sha512);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (!size.empty() && error == std::errc() && end == size.data() + size.size())
    location.size = value;
  return location;
}

bool IsWellFormedSha512(std::string_view value) {
  constexpr std::size_t kLength = 88;  // 64 bytes: 21 groups of four, one of two and "=="
  if (value.size() != kLength || !value.ends_with("=="))
    return false;
  for (const char c : value.substr(0, kLength - 2)) {
    if (!IsBase64Character(c))
      return false;
  }
  return true;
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
