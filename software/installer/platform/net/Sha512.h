#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::net {

// SHA-512 of `bytes`, encoded in base64 (with padding), the form release manifests carry.
std::string Sha512Base64(std::span<const std::uint8_t> bytes);

}  // namespace platform::net
