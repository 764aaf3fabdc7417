#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/Favorites.h"

// A favourites list kept in GSettings: the "favorite-apps" string list of desktop-file ids in
// the schema `schema_id` ("org.gnome.shell", "org.cinnamon"), through GIO. A schema or key that
// is missing, or a key of another type, is no list; nothing here aborts for it. The callers
// serialise the calls (platform/shell/Favorites.cpp).
namespace platform::shell::gsettings {

FavoriteChange SetFavorite(const char* schema_id, const std::string& id, bool present);
std::optional<std::vector<std::string>> ReadFavorites(const char* schema_id);
bool ReplaceFavorites(const char* schema_id, const std::vector<std::string>& list);

// Schemas only from `dir` from now on; an empty path goes back to the system's.
void UseSchemaDir(const std::filesystem::path& dir);

}  // namespace platform::shell::gsettings
