#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small facts about the machine and the installer. None fails: each degrades to an empty
// text or 0 when the system refuses the information.

// Kernel release as "major.minor.patch" (from uname); empty when it cannot be read.
std::string GetOsVersionText();
// The installer's product version, compiled in from the build.
std::string GetProductVersion();
// Whether the system is 64-bit (x86_64 or aarch64).
bool IsRunningUnderWow64();
// Hardware address of the first non-loopback interface with one, as "00-1A-2B-3C-4D-5E".
std::string GetMacAddressText();
// 32-bit FNV-1a of GetMacAddressText: the anonymous machine id.
std::uint32_t MachineHash();
std::uint32_t Fnv1a(std::string_view bytes);
// Formats hardware address bytes as uppercase hex pairs joined by "-".
std::string FormatMacAddress(const std::uint8_t* bytes, std::size_t length);

std::uint64_t GetTotalPhysicalMemory();
std::uint64_t GetAvailablePhysicalMemory();
// Bytes available to the user on the root file system.
std::uint64_t GetFreeSpaceOnSystemDrive();

struct MonitorSize {
  int width = 0;
  int height = 0;
};
// Size of the screen that holds the desktop; 0, 0 without a display.
MonitorSize GetPrimaryMonitorSize();

// Whether the machine has a system battery.
bool IsLaptop();
// The host name; "unknown" when it cannot be read or is empty.
std::string GetComputerNameText();
// The effective user's login name.
std::string GetUserNameText();

enum class LocaleItem { kName, kEnglishDisplayName };
// The user's locale (LC_ALL, LC_MESSAGES, LANG) as a BCP 47 name ("cs-CZ") or its English
// display name ("Czech (Czechia)"); empty for the C/POSIX locale.
std::string GetLocaleText(LocaleItem item);
// "cs_CZ.UTF-8@euro" -> "cs-CZ"; empty for "", "C" and "POSIX".
std::string PosixLocaleToBcp47(std::string_view posix);

// The display scale factor of the user interface: logical DPI / 96, read once per process
// from ZELVON_DPI, else the X server's Xft.dpi, else 96.
float GetDpiScale();
