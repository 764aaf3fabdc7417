#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The desktop's favourites: GNOME Shell's "favorite-apps" list of desktop-file ids in the
// GSettings schema "org.gnome.shell", read and written through GIO. A desktop without that
// schema has no favourites; nothing here ever aborts for a missing schema or key.
namespace platform::shell {

enum class FavoriteChange {
  kUnchanged,  // the id already was (or was not) in the list
  kChanged,    // added or removed, and the change was handed to the settings backend
  kNoSchema,   // no "org.gnome.shell" schema with a "favorite-apps" string list
  kFailed,     // the backend refused the change (the key is not writable)
};

// Adds `id` to the end of the list (`present` true) or removes every occurrence of it (false).
// One change at a time per process, so two changes on separate threads never lose each other.
FavoriteChange SetFavorite(const std::string& id, bool present);

// The list as it is now; nullopt without the schema.
std::optional<std::vector<std::string>> ReadFavorites();

// Marks a desktop entry as one the user may start: the run bits, and the file-manager's
// "trusted" mark where the desktop keeps file metadata. Best effort; false when the run bits
// could not be set.
bool MarkLaunchable(const std::filesystem::path& file);

// Replaces the whole list; false without the schema or when the backend refuses.
bool ReplaceFavoritesForTesting(const std::vector<std::string>& list);

// Looks schemas up only in `dir` (compiled with glib-compile-schemas) from now on; an empty
// path goes back to the system's schemas.
void UseSchemaDirForTesting(const std::filesystem::path& dir);

}  // namespace platform::shell
