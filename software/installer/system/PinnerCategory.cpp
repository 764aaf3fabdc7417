#include "system/PinnerCategory.h"

std::string pinner_category_t::message(int code) const {
  switch (code) {
    case 1:
      return "COM initialization failed.";
    case 2:
      return "Cannot create COM instance.";
    case 3:
      return "Pinning failed.";
    case 4:
      return "Unpinning failed.";
    case 5:
      return "Cannot create temporary shortcut.";
    default:
      return "Unknown error: " + std::to_string(code);
  }
}

const std::error_category& pinner_category() {
  static const pinner_category_t instance;
  return instance;
}
