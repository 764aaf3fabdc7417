#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The desktop's favourites, the launchers its dock or panel keeps pinned, named by desktop-file
// id. Which desktop keeps them follows XDG_CURRENT_DESKTOP (a colon-separated list, the first
// entry known here wins, case aside): "KDE" is KDE Plasma's task managers (through Plasma's
// scripting interface, platform/shell/PlasmaLaunchers.h), "X-Cinnamon" or "Cinnamon" is
// Cinnamon's "favorite-apps" in the GSettings schema "org.cinnamon", anything else GNOME
// Shell's "favorite-apps" in "org.gnome.shell". Nothing here ever aborts for a missing schema,
// key or shell.
namespace platform::shell {

enum class FavoriteChange {
  kUnchanged,  // the id already was (or was not) in the list
  kChanged,    // added or removed, and the change was handed to the desktop
  kNoSchema,   // nothing to pin to: no such schema with a "favorite-apps" string list, or no
               // Plasma shell with a task manager on the session bus
  kFailed,     // the desktop refused the change or did not answer in time
};

enum class FavoritesDesktop { kGnome, kCinnamon, kPlasma };

// The desktop that keeps the favourites, from XDG_CURRENT_DESKTOP as it is now.
FavoritesDesktop CurrentFavoritesDesktop();

// Adds `id` to the end of the list (`present` true) or removes every occurrence of it (false).
// One change at a time per process, so two changes on separate threads never lose each other.
FavoriteChange SetFavorite(const std::string& id, bool present);

// The list as it is now; nullopt when there is nothing to read (as for kNoSchema) or the
// desktop failed to answer.
std::optional<std::vector<std::string>> ReadFavorites();

// Marks a desktop entry as one the user may start: the run bits, and the file-manager's
// "trusted" mark where the desktop keeps file metadata. Best effort; false when the run bits
// could not be set.
bool MarkLaunchable(const std::filesystem::path& file);

// Replaces the whole GSettings list of the current desktop (GNOME's or Cinnamon's); false
// without the schema, when the backend refuses, or on KDE Plasma.
bool ReplaceFavoritesForTesting(const std::vector<std::string>& list);

// Looks schemas up only in `dir` (compiled with glib-compile-schemas) from now on; an empty
// path goes back to the system's schemas.
void UseSchemaDirForTesting(const std::filesystem::path& dir);

}  // namespace platform::shell
