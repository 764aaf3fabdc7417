#include "engine/ZipCategory.h"

std::string zip_category_t::message(int code) const {
  switch (code) {
    case zip_errc::kExtractionFailed:
      return "Archive extraction failed.";
    case zip_errc::kWriteArchiveFailed:
      return "Write archive failed.";
    default:
      return "Unknown error: " + std::to_string(code);
  }
}

const std::error_category& zip_category() {
  static const zip_category_t instance;
  return instance;
}
