#include "resources/Resources.h"

namespace resources {

std::span<const std::uint8_t> Find(std::string_view type, int id) {
  for (const detail::Entry* e = detail::kEntries; e->type != nullptr; ++e) {
    if (e->id == id && type == e->type)
      return {e->begin, static_cast<std::size_t>(e->end - e->begin)};
  }
  return {};
}

}  // namespace resources
