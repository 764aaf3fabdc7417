#pragma once

#include <string>
#include <system_error>

// "zip": failures of the package extraction.
class zip_category_t final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zip"; }
  std::string message(int code) const override;
};

const std::error_category& zip_category();

inline std::error_code ZipError(int value) {
  return {value, zip_category()};
}

namespace zip_errc {
inline constexpr int kExtractionFailed = 1;
inline constexpr int kWriteArchiveFailed = 2;
}  // namespace zip_errc
