#pragma once

#include <string>
#include <string_view>

// The release manifest of the "Stable" channel: where the package is, and its hash.

// "https://" + update host + "/updater/v2/update/Stable/Stable.yml?platform=win32&
// platformArch=x64&platformVer=" + OS version (nothing percent-encoded).
std::string ManifestRequestUrl(std::string_view update_host, std::string_view os_version);
// The same for the configured update host and this machine's OS version.
std::string ManifestRequestUrl();

// The bytes after the first "url: " anywhere in the body, up to the next line feed or the end
// of the body (a carriage return and trailing blanks stay); empty when there is none.
std::string PackageUrlFromManifest(std::string_view body);

// The base64 SHA-512 that the package entry carries: the "sha512: " key of the mapping that
// holds that first "url: " (same indentation, before the mapping ends); empty when it has none.
std::string PackageSha512FromManifest(std::string_view body);

struct PackageLocation {
  std::string url;     // empty when the manifest cannot be had or names no package
  std::string sha512;  // empty when the manifest's entry carries none
};

// Fetches the manifest (one request, failures give an empty location) and reads both.
PackageLocation GetPackageLocation();

// The package URL alone, as GetPackageLocation finds it.
std::string GetPackageUrl();
