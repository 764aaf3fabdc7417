// SHA-512 throughput on 256 MiB, in one piece and in 256 KiB pieces (as a body arrives), for
// our own code, the system's libcrypto as Sha512 loads it, and GLib's GChecksum. Run:
// build/bin/sha512_bench
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/hash/Sha512.h"

namespace {

constexpr std::size_t kSize = 256u << 20;
constexpr std::size_t kPiece = 256u << 10;

const std::vector<std::uint8_t>& Data() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> bytes(kSize);
    std::uint32_t state = 1;
    for (auto& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
  }();
  return data;
}

void Hash(benchmark::State& state, platform::hash::Sha512Engine engine) {
  const auto& data = Data();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    platform::hash::Sha512 hash(engine);
    for (std::size_t offset = 0; offset < data.size(); offset += piece)
      hash.Update(std::span(data).subspan(offset, std::min(piece, data.size() - offset)));
    benchmark::DoNotOptimize(hash.FinishBase64());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void Own(benchmark::State& state) {
  Hash(state, platform::hash::Sha512Engine::kOwn);
}

void SystemLibrary(benchmark::State& state) {
  Hash(state, platform::hash::Sha512Engine::kSystemLibrary);
}

void GLibChecksum(benchmark::State& state) {
  const auto& data = Data();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA512);
    for (std::size_t offset = 0; offset < data.size(); offset += piece)
      g_checksum_update(checksum, data.data() + offset,
                        static_cast<gssize>(std::min(piece, data.size() - offset)));
    guint8 digest[64];
    gsize length = sizeof(digest);
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* text = g_base64_encode(digest, length);
    benchmark::DoNotOptimize(text);
    g_free(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(Own)->Arg(kSize)->Arg(kPiece)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SystemLibrary)->Arg(kSize)->Arg(kPiece)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GLibChecksum)->Arg(kSize)->Arg(kPiece)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
