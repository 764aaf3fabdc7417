#pragma once

#include <string>
#include <string_view>
#include <system_error>

// "windows": the category of raw platform error codes. On this platform the value is an errno
// value (or a transfer code 12000-12175, whose texts come from the table below).
class windows_category_t final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  // The platform's text for the code, trimmed; empty when the platform has none.
  std::string message(int code) const override;
};

const std::error_category& windows_category();

inline std::error_code WindowsError(int value) {
  return {value, windows_category()};
}

// The error code of the thread's last failed platform call (errno) in the "windows" category.
std::error_code LastWindowsError();

// Texts of the transfer error codes 12000-12175 that the download reports; empty when the code
// has none.
std::string_view TransferErrorText(int code);
