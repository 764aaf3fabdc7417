#pragma once

#include <string>
#include <system_error>

// "taskbar pinner": failures of pinning, unpinning and the temporary shortcut.
class pinner_category_t final : public std::error_category {
 public:
  const char* name() const noexcept override { return "taskbar pinner"; }
  std::string message(int code) const override;
};

const std::error_category& pinner_category();

inline std::error_code PinnerError(int value) {
  return {value, pinner_category()};
}
