#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Files embedded into the executable at build time, looked up by type and id as the
// installer's pictures ("SVG" 130-135), icon ("ICON" 128), font faces ("OTF" 136 regular and
// 137 bold, which stand in for "Arial") and tools ("EXE" 141).
namespace resources {

// The bytes of one resource; empty when the executable carries no such resource.
std::span<const std::uint8_t> Find(std::string_view type, int id);

namespace detail {
struct Entry {
  const char* type;
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};
extern const Entry kEntries[];
}  // namespace detail

}  // namespace resources
