#include "system/BrowserIcons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/UserDirs.h"
#include "system/InstallLocation.h"

namespace {

namespace fs = std::filesystem;

// The sizes of hicolor's application folders.
constexpr std::array<int, 13> kThemeSizes = {16, 22, 24,  32,  36,  48, 64,
                                             72, 96, 128, 192, 256, 512};
// A 512-pixel picture is well under this; a larger file is not an icon.
constexpr off_t kMaxIconBytes = 8 << 20;

fs::path SizeFolder(int size) {
  return IconThemeDir() / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
}

fs::path IconFile(int size) {
  return SizeFolder(size) / (std::string(kBrowserIconName) + ".png");
}

std::uint32_t BigEndian(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

// The whole file when it is a PNG whose header says it is square and of a theme size.
struct Icon {
  int size = 0;
  std::vector<std::byte> bytes;
};
std::optional<Icon> ReadIcon(const fs::path& file) {
  const platform::fs::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 24 ||
      info.st_size > kMaxIconBytes)
    return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // The signature, then the IHDR chunk: length, type, width, height.
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head))
    return std::nullopt;
  const std::uint32_t width = BigEndian(head + 16);
  const std::uint32_t height = BigEndian(head + 20);
  if (width != height || std::find(kThemeSizes.begin(), kThemeSizes.end(),
                                   static_cast<int>(width)) == kThemeSizes.end())
    return std::nullopt;
  return Icon{static_cast<int>(width), std::move(bytes)};
}

// The package's icons, one per size ("Zelvon.png" first, then the others by name).
std::vector<Icon> PackageIcons() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(GetBrowserInstallDir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".png") &&
        (name == "Zelvon.png" || name.starts_with("Zelvon-")))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return std::pair(a.filename() != "Zelvon.png", a) < std::pair(b.filename() != "Zelvon.png", b);
  });
  std::vector<Icon> icons;
  for (const fs::path& file : files) {
    std::optional<Icon> icon = ReadIcon(file);
    if (icon && std::none_of(icons.begin(), icons.end(),
                             [&](const Icon& other) { return other.size == icon->size; }))
      icons.push_back(std::move(*icon));
  }
  return icons;
}

// Desktops look at the theme folder's time to notice new icons.
void TouchTheme() {
  utimensat(AT_FDCWD, IconThemeDir().c_str(), nullptr, 0);
}

}  // namespace

fs::path IconThemeDir() {
  return platform::fs::UserDataDir() / "icons" / "hicolor";
}

int InstallBrowserIcons() {
  const std::vector<Icon> icons = PackageIcons();
  int held = 0;
  for (const int size : kThemeSizes) {
    const auto icon = std::find_if(icons.begin(), icons.end(),
                                   [&](const Icon& candidate) { return candidate.size == size; });
    std::error_code ec;
    if (icon == icons.end()) {
      if (unlink(IconFile(size).c_str()) != 0 && errno != ENOENT)
        ++held;  // an old icon that stays is still one the theme holds
      continue;
    }
    // 0755 folders whatever the umask, as the menu's: the theme is read by the whole desktop.
    if (platform::fs::MakeFolders(SizeFolder(size), 0755, ec) &&
        platform::fs::WriteFileAtomically(IconFile(size), icon->bytes, 0644, ec))
      ++held;
  }
  TouchTheme();
  return held;
}

bool RemoveBrowserIcons() {
  bool removed = true;
  for (const int size : kThemeSizes) {
    if (unlink(IconFile(size).c_str()) != 0 && errno != ENOENT)
      removed = false;
  }
  TouchTheme();
  return removed;
}

std::string BrowserIconForEntry() {
  struct stat info {};
  for (const int size : kThemeSizes) {
    if (stat(IconFile(size).c_str(), &info) == 0 && S_ISREG(info.st_mode))
      return kBrowserIconName;
  }
  const fs::path picture = GetBrowserInstallDir() / "Zelvon.png";
  if (stat(picture.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return picture.string();
  return {};
}
