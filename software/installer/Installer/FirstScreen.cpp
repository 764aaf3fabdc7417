#include "Installer/FirstScreen.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Installer/InitialScreen.h"
#include "Installer/InstallerDlg.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/TopLevelWindow.h"
#include "ui/Dpi.h"

// Defined by the executable's first_frame.S; absent (null) elsewhere.
extern "C" {
extern const unsigned char zelvon_first_frame[] __attribute__((weak));
extern const unsigned char zelvon_first_frame_end[] __attribute__((weak));
}

namespace {

constexpr std::uint32_t kRun = 0x80000000u;
constexpr std::uint32_t kMaxCount = kRun - 1;
// Far beyond the dialog at 192 DPI (1400 x 1000), and at most 64 MiB of pixels.
constexpr std::uint32_t kMaxSide = 4096;
constexpr std::uint32_t kMaxPictures = 16;
constexpr std::size_t kHeaderWords = 3;  // the magic, the number of pictures
constexpr std::size_t kEntryWords = 5;   // DPI, width, height, offset, length

class FirstScreenHost : public platform::ui::TopLevelWindow {
 public:
  FirstScreenHost() : TopLevelWindow(CInstallerDlg::kTitle, CInstallerDlg::WindowSize()) {}
  void OnPaint(platform::gfx::Canvas& canvas) override {
    CInstallerDlg::PaintBackground(canvas, {rect().Width(), rect().Height()});
  }
};

std::uint32_t ReadU32(const unsigned char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void AppendU32(std::vector<unsigned char>& out, std::uint32_t value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void WriteU32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// `pixels` run-length coded (see FirstScreen.h) onto `out`; a run pays from three pixels on.
void EncodeRuns(std::span<const std::uint32_t> pixels, std::vector<unsigned char>& out) {
  std::size_t literal_start = 0;
  auto flush_literals = [&](std::size_t end) {
    while (literal_start < end) {
      const std::size_t n = std::min<std::size_t>(end - literal_start, kMaxCount);
      AppendU32(out, static_cast<std::uint32_t>(n));
      const auto* bytes = reinterpret_cast<const unsigned char*>(pixels.data() + literal_start);
      out.insert(out.end(), bytes, bytes + n * 4);
      literal_start += n;
    }
  };
  std::size_t i = 0;
  while (i < pixels.size()) {
    std::size_t end = i + 1;
    while (end < pixels.size() && pixels[end] == pixels[i] && end - i < kMaxCount)
      ++end;
    if (end - i >= 3) {
      flush_literals(i);
      AppendU32(out, kRun | static_cast<std::uint32_t>(end - i));
      AppendU32(out, pixels[i]);
      literal_start = end;
    }
    i = end;
  }
  flush_literals(pixels.size());
}

// Memory for `count` pixels, in huge pages where the system gives them on request: decoding is
// the first touch of every page, and on some machines a fault per 4 KiB page costs more than
// the decoding itself (at 192 DPI, 1,400 faults for 5.6 MB). Null when none can be had.
std::unique_ptr<std::uint32_t[], FirstScreenMemory> MapPixels(std::size_t count) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t bytes = (count * 4 + kHugePage - 1) & ~(kHugePage - 1);
  void* mapped =
      mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return {nullptr, {}};
  // Only the huge-page-aligned `bytes` inside are kept.
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start)
    munmap(mapped, aligned - start);
  if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
    munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  // Advice only: without it the same memory comes in small pages.
  static_cast<void>(madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE));
  return {reinterpret_cast<std::uint32_t*>(aligned), {bytes}};
}

// Decodes `words` coded words at `in` into exactly `count` pixels at `out`; false when they
// overrun either side or leave pixels undecoded.
bool DecodeRuns(const unsigned char* in, std::size_t words, std::uint32_t* out, std::size_t count) {
  std::size_t at = 0;
  std::size_t filled = 0;
  while (at < words) {
    const std::uint32_t op = ReadU32(in + at * 4);
    ++at;
    const std::size_t n = op & kMaxCount;
    if (n == 0 || n > count - filled)
      return false;
    if (op & kRun) {
      if (at == words)
        return false;
      std::fill_n(out + filled, n, ReadU32(in + at * 4));
      ++at;
    } else {
      if (n > words - at)
        return false;
      std::memcpy(out + filled, in + at * 4, n * 4);
      at += n;
    }
    filled += n;
  }
  return filled == count;
}

}  // namespace

void FirstScreenMemory::operator()(std::uint32_t* pixels) const {
  munmap(pixels, bytes);
}

platform::gfx::Bitmap RenderFirstScreen() {
  FirstScreenHost host;
  InitialScreen screen(&host);
  return host.Render();
}

std::vector<unsigned char> EncodeFirstScreens(
    std::span<const std::pair<int, const platform::gfx::Bitmap*>> pictures) {
  std::vector<unsigned char> out(kFirstScreenMagic, kFirstScreenMagic + sizeof kFirstScreenMagic);
  AppendU32(out, static_cast<std::uint32_t>(pictures.size()));
  const std::size_t entries = out.size();
  out.resize(entries + pictures.size() * kEntryWords * 4);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& [dpi, picture] = pictures[i];
    const std::size_t offset = out.size();
    EncodeRuns({picture->data(), static_cast<std::size_t>(picture->width()) * picture->height()},
               out);
    const std::size_t entry = entries + i * kEntryWords * 4;
    WriteU32(out, entry, static_cast<std::uint32_t>(dpi));
    WriteU32(out, entry + 4, static_cast<std::uint32_t>(picture->width()));
    WriteU32(out, entry + 8, static_cast<std::uint32_t>(picture->height()));
    WriteU32(out, entry + 12, static_cast<std::uint32_t>(offset));
    WriteU32(out, entry + 16, static_cast<std::uint32_t>((out.size() - offset) / 4));
  }
  return out;
}

std::optional<FirstScreenPicture> ReadFirstScreen(std::span<const unsigned char> carried, int dpi) {
  if (carried.size() < kHeaderWords * 4 ||
      std::memcmp(carried.data(), kFirstScreenMagic, sizeof kFirstScreenMagic) != 0) {
    return std::nullopt;
  }
  const std::uint32_t count = ReadU32(carried.data() + 8);
  if (count > kMaxPictures || carried.size() < (kHeaderWords + count * kEntryWords) * 4)
    return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* entry = carried.data() + (kHeaderWords + i * kEntryWords) * 4;
    if (ReadU32(entry) != static_cast<std::uint32_t>(dpi))
      continue;
    const std::uint32_t width = ReadU32(entry + 4);
    const std::uint32_t height = ReadU32(entry + 8);
    const std::uint64_t offset = ReadU32(entry + 12);
    const std::uint64_t words = ReadU32(entry + 16);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        offset > carried.size() || words > (carried.size() - offset) / 4) {
      return std::nullopt;
    }
    const std::size_t pixels = std::size_t{width} * height;
    FirstScreenPicture picture{{static_cast<int>(width), static_cast<int>(height)},
                               MapPixels(pixels)};
    if (picture.pixels == nullptr ||
        !DecodeRuns(carried.data() + offset, words, picture.pixels.get(), pixels)) {
      return std::nullopt;
    }
    return picture;
  }
  return std::nullopt;
}

bool ShowFirstScreenEarly() {
  if (zelvon_first_frame == nullptr || zelvon_first_frame_end == nullptr)
    return false;
  platform::ui::Desktop* desktop = platform::ui::Desktop::OpenEarly();
  if (desktop == nullptr || desktop->headless())
    return false;
  const int dpi = ui::UiDpi();
  if (std::find(std::begin(kFirstScreenDpis), std::end(kFirstScreenDpis), dpi) ==
      std::end(kFirstScreenDpis)) {
    return false;
  }
  // The window shows these pixels until the dialog draws: they are kept to the end.
  static std::optional<FirstScreenPicture> picture;
  picture = ReadFirstScreen(
      {zelvon_first_frame, static_cast<std::size_t>(zelvon_first_frame_end - zelvon_first_frame)},
      dpi);
  const platform::gfx::Size size = CInstallerDlg::WindowSize();
  if (!picture || picture->size.width != size.width || picture->size.height != size.height ||
      !desktop->ShowEarly(CInstallerDlg::kTitle, picture->size, picture->view())) {
    picture.reset();
    return false;
  }
  return true;
}
