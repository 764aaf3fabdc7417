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
  std::string sha512;      // empty when the manifest's entry carries none
  std::uint64_t size = 0;  // 0 when the manifest's entry carries none
};

// Reads the package entry: the first line whose key is "url" (after indentation and list
// dashes only, so never inside a comment or another key's value), with "sha512" and "size"
// from the same mapping. Values are trimmed of blanks, a carriage return and quotes; a size
// that is not a decimal number counts as none.
PackageLocation PackageLocationFromManifest(std::string_view body);

// Fetches the manifest (one request of at most 1 MiB; failures give an empty location) and
// reads its package entry. A stop requested ends the fetch promptly with an empty location.
PackageLocation GetPackageLocation(std::stop_token stop = {});

// The package URL alone, as GetPackageLocation finds it.
std::string GetPackageUrl();
