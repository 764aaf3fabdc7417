#include "platform/hash/Sha512.h"

#include <dlfcn.h>

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>

#include "platform/libs/LateLibrary.h"

namespace platform::hash {

// libcrypto's one-shot-free interface; its context is 216 bytes of plain words in every
// release since 1.0.
struct Sha512Library {
  int (*init)(void* context);
  int (*update)(void* context, const void* data, std::size_t size);
  int (*final)(unsigned char* digest, void* context);
};

namespace {

constexpr std::size_t kLibraryContextSize = 216;

constexpr std::array<std::uint64_t, 80> kRounds = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

std::uint64_t LoadBigEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value = (value << 8) | bytes[i];
  return value;
}

void StoreBigEndian(std::uint64_t value, std::uint8_t* bytes) {
  for (int i = 7; i >= 0; --i, value >>= 8)
    bytes[i] = static_cast<std::uint8_t>(value);
}

// libcrypto when it loads, has the three functions and gives our digest of "abc"; else null.
const Sha512Library* LoadLibrary() {
  for (const char* soname : {"libcrypto.so.3", "libcrypto.so.1.1"}) {
    Sha512Library library{};
    const libs::LateFunction functions[] = {libs::Late("SHA512_Init", library.init),
                                            libs::Late("SHA512_Update", library.update),
                                            libs::Late("SHA512_Final", library.final)};
    std::string error;
    void* handle = libs::LoadLate(std::span(&soname, 1), functions, error);
    if (handle == nullptr)
      continue;
    alignas(16) std::uint8_t context[256];
    std::array<std::uint8_t, Sha512::kDigestSize> theirs{};
    const std::uint8_t message[] = {'a', 'b', 'c'};
    Sha512 own(Sha512Engine::kOwn);
    own.Update(message);
    if (library.init(context) == 1 && library.update(context, message, 3) == 1 &&
        library.final(theirs.data(), context) == 1 && theirs == own.Finish()) {
      return new Sha512Library(library);  // kept for the life of the process
    }
    dlclose(handle);
  }
  return nullptr;
}

const Sha512Library* SystemLibrary() {
  static const Sha512Library* const library = LoadLibrary();
  return library;
}

}  // namespace

Sha512Engine FastestSha512Engine() {
  return SystemLibrary() != nullptr ? Sha512Engine::kSystemLibrary : Sha512Engine::kOwn;
}

Sha512::Sha512(Sha512Engine engine) {
  static_assert(kLibraryContextSize <= sizeof(library_context_));
  if (engine == Sha512Engine::kSystemLibrary)
    library_ = SystemLibrary();
  Reset();
}

void Sha512::Reset() {
  if (library_ != nullptr) {
    library_->init(library_context_.data());
    return;
  }
  state_ = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
            0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  pending_size_ = 0;
  length_ = 0;
}

// One round: the eight working words are passed rotated instead of being moved along.
inline void Round(std::uint64_t a,
                  std::uint64_t b,
                  std::uint64_t c,
                  std::uint64_t& d,
                  std::uint64_t e,
                  std::uint64_t f,
                  std::uint64_t g,
                  std::uint64_t& h,
                  std::uint64_t round_word) {
  const std::uint64_t s1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
  const std::uint64_t choice = (e & f) ^ (~e & g);
  const std::uint64_t t1 = h + s1 + choice + round_word;
  const std::uint64_t s0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
  const std::uint64_t majority = (a & b) ^ (a & c) ^ (b & c);
  d += t1;
  h = t1 + s0 + majority;
}

void Sha512::Compress(const std::uint8_t* block) {
  std::uint64_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = LoadBigEndian(block + 8 * i);
  for (int i = 16; i < 80; ++i) {
    const std::uint64_t s0 = std::rotr(w[i - 15], 1) ^ std::rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    const std::uint64_t s1 = std::rotr(w[i - 2], 19) ^ std::rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint64_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint64_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 80; i += 8) {
    Round(a, b, c, d, e, f, g, h, kRounds[i] + w[i]);
    Round(h, a, b, c, d, e, f, g, kRounds[i + 1] + w[i + 1]);
    Round(g, h, a, b, c, d, e, f, kRounds[i + 2] + w[i + 2]);
    Round(f, g, h, a, b, c, d, e, kRounds[i + 3] + w[i + 3]);
    Round(e, f, g, h, a, b, c, d, kRounds[i + 4] + w[i + 4]);
    Round(d, e, f, g, h, a, b, c, kRounds[i + 5] + w[i + 5]);
    Round(c, d, e, f, g, h, a, b, kRounds[i + 6] + w[i + 6]);
    Round(b, c, d, e, f, g, h, a, kRounds[i + 7] + w[i + 7]);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha512::Update(std::span<const std::uint8_t> bytes) {
  if (library_ != nullptr) {
    library_->update(library_context_.data(), bytes.data(), bytes.size());
    return;
  }
  length_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t take = std::min(bytes.size(), pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, bytes.data(), take);
    pending_size_ += take;
    bytes = bytes.subspan(take);
    if (pending_size_ < pending_.size())
      return;
    Compress(pending_.data());
    pending_size_ = 0;
  }
  while (bytes.size() >= pending_.size()) {
    Compress(bytes.data());
    bytes = bytes.subspan(pending_.size());
  }
  if (!bytes.empty()) {
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pending_size_ = bytes.size();
  }
}

std::array<std::uint8_t, Sha512::kDigestSize> Sha512::Finish() {
  if (library_ != nullptr) {
    std::array<std::uint8_t, kDigestSize> digest;
    library_->final(digest.data(), library_context_.data());
    Reset();
    return digest;
  }
  // The padding: one 1 bit, zeros up to 16 bytes before a block's end, then the length in bits
  // as a 128-bit big-endian number.
  const std::uint64_t bits = length_ << 3;
  const std::uint64_t bits_high = length_ >> 61;
  pending_[pending_size_++] = 0x80;
  if (pending_size_ > pending_.size() - 16) {
    std::memset(pending_.data() + pending_size_, 0, pending_.size() - pending_size_);
    Compress(pending_.data());
    pending_size_ = 0;
  }
  std::memset(pending_.data() + pending_size_, 0, pending_.size() - 16 - pending_size_);
  StoreBigEndian(bits_high, pending_.data() + pending_.size() - 16);
  StoreBigEndian(bits, pending_.data() + pending_.size() - 8);
  Compress(pending_.data());
  std::array<std::uint8_t, kDigestSize> digest;
  for (std::size_t i = 0; i < state_.size(); ++i)
    StoreBigEndian(state_[i], digest.data() + 8 * i);
  Reset();
  return digest;
}

std::string Sha512::FinishBase64() {
  return Base64(Finish());
}

std::string Sha512Base64(std::span<const std::uint8_t> bytes) {
  Sha512 hash;
  hash.Update(bytes);
  return hash.FinishBase64();
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace platform::hash
