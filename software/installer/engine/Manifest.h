#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

// The release manifest of the "Stable" channel: where the package is, its hash and its size.

// "https://" + update host + "/updater/v2/update/Stable/Stable.yml?platform=win32&
// platformArch=x64&platformVer=" + OS version (nothing percent-encoded).
std::string ManifestRequestUrl(std::string_view update_host, std::string_view os_version);
// The same for the configured update host and this machine's OS version.
std::string ManifestRequestUrl();

struct PackageLocation {
  std::string url;         // empty when the manifest cannot be had or names no package
  std::string sha512;      // empty when the entry carries no well-formed one
  std::uint64_t size = 0;  // 0 when the manifest's entry carries none
};

// Reads the manifest as YAML (one document whose top level is a mapping). The package is the
// first item of the top-level "files" sequence: its "url", "sha512" and "size", all from that
// one mapping; without "files", the top-level "path" and "sha512". Nothing else of the text
// counts (comments, block and quoted scalars, nested mappings, later items), and a key read
// twice in one mapping, text that is not YAML or a "files" of another shape give no package.
// A sha512 is kept only when it is well-formed (see IsWellFormedSha512); a size only when it
// is a decimal number.
PackageLocation PackageLocationFromManifest(std::string_view body);

// Whether `value` is the base64 form (with padding) of 64 bytes: 86 characters of the
// standard alphabet and "==".
bool IsWellFormedSha512(std::string_view value);

// Fetches the manifest (one request of at most 1 MiB; failures give an empty location) and
// reads its package entry. A stop requested ends the fetch promptly with an empty location.
PackageLocation GetPackageLocation(std::stop_token stop = {});

// The package URL alone, as GetPackageLocation finds it.
std::string GetPackageUrl();
