#include "system/SystemInfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sysinfo/Desktop.h"
#include "platform/sysinfo/LocaleName.h"

std::string GetOsVersionText() {
  utsname name{};
  if (uname(&name) != 0)
    return {};
  // "6.1.0-18-amd64" -> "6.1.0": up to three dot-separated numbers.
  std::string version;
  const char* p = name.release;
  for (int part = 0; part < 3; ++part) {
    if (*p < '0' || *p > '9')
      break;
    if (part > 0)
      version += '.';
    while (*p >= '0' && *p <= '9')
      version += *p++;
    if (*p != '.')
      break;
    ++p;
  }
  return version;
}

std::string GetProductVersion() {
  return ZELVON_PRODUCT_VERSION;
}

bool IsRunningUnderWow64() {
  utsname name{};
  if (uname(&name) != 0)
    return false;
  const std::string_view machine = name.machine;
  return machine == "x86_64" || machine == "aarch64";
}

std::string FormatMacAddress(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0)
      text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::string GetMacAddressText() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return {};
  std::string text;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
      continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen == 0)
      continue;
    text = FormatMacAddress(link->sll_addr, link->sll_halen);
    break;
  }
  freeifaddrs(list);
  return text;
}

std::uint32_t Fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::uint32_t MachineHash() {
  return Fnv1a(GetMacAddressText());
}

std::uint64_t GetTotalPhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0)
    return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::uint64_t GetAvailablePhysicalMemory() {
  // MemAvailable counts reclaimable caches, as the desktop's "available" does.
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    meminfo >> kib;
    if (key == "MemAvailable:")
      return kib * 1024;
    meminfo.ignore(64, '\n');
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0)
    return 0;
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

std::uint64_t GetFreeSpaceOnSystemDrive() {
  struct statvfs info {};
  if (statvfs("/", &info) != 0)
    return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

MonitorSize GetPrimaryMonitorSize() {
  const platform::sysinfo::Size size = platform::sysinfo::PrimaryMonitorSize();
  return {size.width, size.height};
}

bool IsLaptop() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
    std::ifstream type_file(entry.path() / "type");
    std::string type;
    if (std::getline(type_file, type) && type == "Battery") {
      // A peripheral's battery (mouse, keyboard) says scope "Device"; the system's has none.
      std::ifstream scope_file(entry.path() / "scope");
      std::string scope;
      if (!std::getline(scope_file, scope) || scope != "Device")
        return true;
    }
  }
  return false;
}

std::string GetComputerNameText() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
    return "unknown";
  return name;
}

std::string GetUserNameText() {
  const passwd* entry = getpwuid(geteuid());
  if (entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

std::string PosixLocaleToBcp47(std::string_view posix) {
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix.empty() || posix == "C" || posix == "POSIX")
    return {};
  std::string name(posix);
  for (char& c : name) {
    if (c == '_')
      c = '-';
  }
  return name;
}

std::string GetLocaleText(LocaleItem item) {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      break;
  }
  const std::string name = PosixLocaleToBcp47(value != nullptr ? value : "");
  if (item == LocaleItem::kName)
    return name;
  return platform::sysinfo::LocaleEnglishDisplayName(name);
}

float GetDpiScale() {
  static const float scale = [] {
    double dpi = 96;
    const char* forced = std::getenv("ZELVON_DPI");
    if (forced != nullptr && std::atof(forced) > 0) {
      dpi = std::atof(forced);
    } else if (auto xft = platform::sysinfo::XftDpi()) {
      dpi = *xft;
    }
    return static_cast<float>(dpi / 96.0);
  }();
  return scale;
}
