#pragma once

#include <string>
#include <system_error>

// "download": every failure of a download. Values: 1 size mismatch, 2 unknown size, 3 hash
// mismatch, 4 announced size other than the manifest's, 5 announced size above the limit, 6 no
// well-formed sha512 for the package in the manifest, 8 out of memory, 87 invalid URL, 400-511
// HTTP status, 12000-12175 transfer errors.
class net_category_t final : public std::error_category {
 public:
  const char* name() const noexcept override { return "download"; }
  std::string message(int code) const override;
};

const std::error_category& net_category();

inline std::error_code NetError(int value) {
  return {value, net_category()};
}

namespace net_errc {
inline constexpr int kSizeMismatch = 1;
inline constexpr int kUnknownSize = 2;
inline constexpr int kHashMismatch = 3;
inline constexpr int kManifestSizeMismatch = 4;
inline constexpr int kTooLarge = 5;
inline constexpr int kNoPackageHash = 6;
inline constexpr int kOutOfMemory = 8;
inline constexpr int kInvalidUrl = 87;
}  // namespace net_errc
