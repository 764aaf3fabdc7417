#pragma once

#include <string>
#include <system_error>

// Why an archive could not be read, where no errno says it. Failures of the file system (a
// full disk, a quota, a file-size limit, a refused name or permission) keep their errno in the
// system category instead.
namespace platform::archive {

enum class ArchiveErrc {
  kNotSevenZip = 1,       // no 7z signature header in the file
  kDamaged = 2,           // headers or a stream that do not decode
  kUnsupported = 3,       // a method or feature the reader does not have
  kEncrypted = 4,         // encrypted entries
  kChecksum = 5,          // an entry's data failed its checksum
  kUnsafePath = 6,        // an entry or link that would leave the destination
  kUnsupportedEntry = 7,  // an entry that is neither file, folder nor link
  kStopped = 8,           // the caller asked to stop
};

// The category "archive".
const std::error_category& archive_category();

std::error_code make_error_code(ArchiveErrc value);

}  // namespace platform::archive

namespace std {
template <>
struct is_error_code_enum<platform::archive::ArchiveErrc> : true_type {};
}  // namespace std
