#include "platform/net/TrustStore.h"

#include <sys/stat.h>

namespace platform::net {
namespace {

bool IsNonEmptyFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

TrustLocations FindTrustLocations(const std::string& extra_ca_file, std::string_view root) {
  TrustLocations trust;
  if (!extra_ca_file.empty()) {
    trust.ca_file = extra_ca_file;
    // The bundle's place is taken by the extra file; the system's store stays in use through
    // its hashed folder.
    if (std::string folder = std::string(root) + std::string(kSystemCaFolder); IsFolder(folder))
      trust.ca_folder = std::move(folder);
    return trust;
  }
  for (std::string_view bundle : kSystemCaBundles) {
    std::string path = std::string(root) + std::string(bundle);
    if (IsNonEmptyFile(path)) {
      trust.ca_file = std::move(path);
      trust.bundle_only = true;
      break;
    }
  }
  return trust;
}

bool ApplyTrust(const CurlApi& curl, CURL* easy, const TrustLocations& trust) {
  const bool verifying = curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                         curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!trust.ca_file.empty() &&
      curl.easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file.c_str()) != CURLE_OK)
    return false;
  // A TLS back end without folder support keeps the file alone.
  if (!trust.ca_folder.empty())
    (void)curl.easy_setopt(easy, CURLOPT_CAPATH, trust.ca_folder.c_str());
  else if (trust.bundle_only)
    (void)curl.easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  return verifying;
}

}  // namespace platform::net
