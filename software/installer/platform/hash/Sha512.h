#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::hash {

// Who computes a digest: our own code, or the system's libcrypto (libcrypto.so.3, else .so.1.1),
// loaded at run time, whose assembly runs about three times faster. It is used only when it
// loads and gives our digest of a known message; desktops without it get our own.
enum class Sha512Engine { kOwn, kSystemLibrary };
Sha512Engine FastestSha512Engine();

struct Sha512Library;

// SHA-512 (FIPS 180-4) fed in pieces, so that a body can be hashed while it arrives.
class Sha512 {
 public:
  static constexpr std::size_t kDigestSize = 64;

  explicit Sha512(Sha512Engine engine = FastestSha512Engine());

  // Adds the next bytes of the message.
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything added since the start; the object then starts over, empty.
  std::array<std::uint8_t, kDigestSize> Finish();
  // Finish() encoded in base64 (with padding), the form release manifests carry.
  std::string FinishBase64();

 private:
  void Reset();
  void Compress(const std::uint8_t* block);

  const Sha512Library* library_ = nullptr;  // null: our own code
  // The library's context: plain words (its SHA512_CTX), so the object copies as ours does.
  alignas(16) std::array<std::uint8_t, 256> library_context_{};
  std::array<std::uint64_t, 8> state_{};
  std::array<std::uint8_t, 128> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;  // bytes added so far
};

// SHA-512 of `bytes`, encoded in base64 (with padding), the form release manifests carry.
std::string Sha512Base64(std::span<const std::uint8_t> bytes);

// Standard base64 (RFC 4648, with padding).
std::string Base64(std::span<const std::uint8_t> bytes);

}  // namespace platform::hash
