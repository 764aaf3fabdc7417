#pragma once

#include <filesystem>
#include <system_error>

namespace platform::proc {

// Whether this machine can start the file at `path` as a program: an ELF executable or shared
// object of this machine's class, byte order and architecture, or a script whose "#!" line names
// an interpreter that exists as an executable file (by absolute path). Does not follow a link
// at `path`. None when it can; ENOEXEC (system category) for anything else the kernel would
// refuse (empty, garbage, another machine's program), the interpreter's errno (ENOENT, EACCES)
// when that is what is missing, or the open's or read's errno.
std::error_code CheckStartable(const std::filesystem::path& path);

}  // namespace platform::proc
