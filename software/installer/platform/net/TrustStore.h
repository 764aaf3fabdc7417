#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/net/CurlLibrary.h"

// Where a transfer finds the certificates it trusts. libcurl carries the CA paths of the
// system it was built for; these are found on the system it runs on instead.
namespace platform::net {

// The CA bundles of the usual layouts, most common first: Debian and Ubuntu (and Arch),
// Fedora and RHEL (two forms), Arch, openSUSE.
inline constexpr std::string_view kSystemCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/ssl/ca-bundle.pem",
};

// The folder of hashed certificates that OpenSSL-style layouts keep beside the bundle.
inline constexpr std::string_view kSystemCaFolder = "/etc/ssl/certs";

struct TrustLocations {
  std::string ca_file;    // empty: libcurl's own default
  std::string ca_folder;  // empty: libcurl's own default, unless bundle_only
  // The bundle is the whole store: no folder is read, not even libcurl's default one. A
  // libcurl on GnuTLS reads every file of a folder for each transfer (some 300 on Debian).
  bool bundle_only = false;
};

// Where to look for trusted certificates, with every path under `root` ("" for the real
// system). An extra CA file, when given, is used as it is (even when missing, so that the
// transfer fails rather than trusting something else), together with the system's hashed
// folder when there is one. Otherwise the first bundle of kSystemCaBundles that is a non-empty
// file, alone (each layout's tools write the whole store into it); none found leaves libcurl's
// defaults.
TrustLocations FindTrustLocations(const std::string& extra_ca_file, std::string_view root = "");

// Sets peer and host verification (always on) and the trust locations on `easy`. False when
// verification could not be switched on: the transfer must not go ahead.
[[nodiscard]] bool ApplyTrust(const CurlApi& curl, CURL* easy, const TrustLocations& trust);

}  // namespace platform::net
