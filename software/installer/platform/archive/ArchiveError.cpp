#include "platform/archive/ArchiveError.h"

namespace platform::archive {
namespace {

class ArchiveCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "archive"; }
  std::string message(int value) const override {
    switch (static_cast<ArchiveErrc>(value)) {
      case ArchiveErrc::kNotSevenZip:
        return "not a 7z archive";
      case ArchiveErrc::kDamaged:
        return "damaged archive";
      case ArchiveErrc::kUnsupported:
        return "unsupported archive feature";
      case ArchiveErrc::kEncrypted:
        return "encrypted entries";
      case ArchiveErrc::kChecksum:
        return "checksum mismatch";
      case ArchiveErrc::kUnsafePath:
        return "path leads outside the destination";
      case ArchiveErrc::kUnsupportedEntry:
        return "unsupported entry type";
      case ArchiveErrc::kStopped:
        return "stopped";
    }
    return "unknown archive error " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& archive_category() {
  static const ArchiveCategory category;
  return category;
}

std::error_code make_error_code(ArchiveErrc value) {
  return {static_cast<int>(value), archive_category()};
}

}  // namespace platform::archive
