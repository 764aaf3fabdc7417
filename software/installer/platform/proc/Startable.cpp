#include "platform/proc/Startable.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/UniqueFd.h"

namespace platform::proc {
namespace {

std::error_code Errno(int value) {
  return {value, std::system_category()};
}

// The kernel reads at most this much of a file to choose how to start it.
constexpr std::size_t kHeaderBytes = 256;

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t kMachine = EM_S390;
#else
#error "the ELF machine of this architecture is not known"
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

std::error_code CheckElf(const unsigned char* header, std::size_t size) {
  // e_type and e_machine sit at the same offsets in both classes.
  if (size < sizeof(Elf32_Ehdr) || header[EI_CLASS] != kClass || header[EI_DATA] != kData ||
      header[EI_VERSION] != EV_CURRENT)
    return Errno(ENOEXEC);
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::memcpy(&type, header + offsetof(Elf64_Ehdr, e_type), sizeof type);
  std::memcpy(&machine, header + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  if ((type != ET_EXEC && type != ET_DYN) || machine != kMachine)
    return Errno(ENOEXEC);
  return {};
}

std::error_code CheckScript(const char* header, std::size_t size) {
  const std::string line(header + 2, size - 2);
  const std::size_t end = line.find('\n');
  if (end == std::string::npos)
    return Errno(ENOEXEC);  // a "#!" line longer than the kernel reads
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || start >= end)
    return Errno(ENOEXEC);
  const std::string interpreter = line.substr(start, line.find_first_of(" \t\n", start) - start);
  if (interpreter.empty() || interpreter[0] != '/')
    return Errno(ENOEXEC);
  struct stat info {};
  if (stat(interpreter.c_str(), &info) != 0)
    return Errno(errno);
  if (!S_ISREG(info.st_mode) || access(interpreter.c_str(), X_OK) != 0)
    return Errno(EACCES);
  return {};
}

}  // namespace

std::error_code CheckStartable(const std::filesystem::path& path) {
  const platform::fs::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd)
    return Errno(errno);
  unsigned char header[kHeaderBytes];
  std::size_t size = 0;
  while (size < sizeof header) {
    const ssize_t n = read(fd.get(), header + size, sizeof header - size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Errno(errno);
    if (n == 0)
      break;
    size += static_cast<std::size_t>(n);
  }
  if (size >= SELFMAG && std::memcmp(header, ELFMAG, SELFMAG) == 0)
    return CheckElf(header, size);
  if (size >= 2 && header[0] == '#' && header[1] == '!')
    return CheckScript(reinterpret_cast<const char*>(header), size);
  return Errno(ENOEXEC);
}

}  // namespace platform::proc
