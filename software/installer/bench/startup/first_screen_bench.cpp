// Decoding the carried first screen (Installer/FirstScreen.h) at each DPI, as ShowFirstScreenEarly
// does on the way to the first frame, against zlib's inflate of the same pixels (deflated at
// level 9). ReadFirstScreen maps fresh memory every time, as in the installer, where decoding
// is the first touch of it; inflate writes into memory touched before (which favours it).
// Counters: the bytes each form carries.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "Installer/FirstScreen.h"

namespace {

const std::vector<unsigned char>& Carried() {
  static const std::vector<unsigned char> bytes = [] {
    std::ifstream in(ZELVON_FIRST_FRAME, std::ios::binary);
    return std::vector<unsigned char>{std::istreambuf_iterator<char>(in), {}};
  }();
  return bytes;
}

void BM_ReadFirstScreen(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  if (!ReadFirstScreen(Carried(), dpi)) {
    state.SkipWithError("no picture for this DPI in " ZELVON_FIRST_FRAME);
    return;
  }
  for (auto _ : state) {
    auto picture = ReadFirstScreen(Carried(), dpi);
    benchmark::DoNotOptimize(picture->pixels.get());
  }
  state.counters["carried_bytes"] = static_cast<double>(Carried().size());
}

void BM_InflateFirstScreen(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const auto picture = ReadFirstScreen(Carried(), dpi);
  if (!picture) {
    state.SkipWithError("no picture for this DPI in " ZELVON_FIRST_FRAME);
    return;
  }
  const uLong raw = static_cast<uLong>(picture->view().size_bytes());
  std::vector<Bytef> deflated(compressBound(raw));
  uLongf deflated_size = static_cast<uLongf>(deflated.size());
  if (compress2(deflated.data(), &deflated_size,
                reinterpret_cast<const Bytef*>(picture->pixels.get()), raw, 9) != Z_OK) {
    state.SkipWithError("compress2 failed");
    return;
  }
  std::vector<std::uint32_t> pixels(raw / 4);
  for (auto _ : state) {
    uLongf size = raw;
    if (uncompress(reinterpret_cast<Bytef*>(pixels.data()), &size, deflated.data(),
                   deflated_size) != Z_OK) {
      state.SkipWithError("uncompress failed");
      return;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["deflated_bytes"] = static_cast<double>(deflated_size);
}

BENCHMARK(BM_ReadFirstScreen)->Arg(96)->Arg(120)->Arg(144)->Arg(192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateFirstScreen)
    ->Arg(96)
    ->Arg(120)
    ->Arg(144)
    ->Arg(192)
    ->Unit(benchmark::kMillisecond);

}  // namespace
