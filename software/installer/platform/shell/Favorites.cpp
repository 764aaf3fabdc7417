#include "platform/shell/Favorites.h"

#include <gio/gio.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/shell/GSettingsFavorites.h"
#include "platform/shell/PlasmaLaunchers.h"

namespace platform::shell {
namespace {

std::mutex g_mutex;  // one read-modify-write of the list at a time

bool Named(std::string_view entry, const char* name) {
  return entry.size() == std::string_view(name).size() &&
         strncasecmp(entry.data(), name, entry.size()) == 0;
}

const char* SchemaOf(FavoritesDesktop desktop) {
  return desktop == FavoritesDesktop::kCinnamon ? "org.cinnamon" : "org.gnome.shell";
}

}  // namespace

FavoritesDesktop CurrentFavoritesDesktop() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (Named(entry, "KDE"))
      return FavoritesDesktop::kPlasma;
    if (Named(entry, "X-Cinnamon") || Named(entry, "Cinnamon"))
      return FavoritesDesktop::kCinnamon;
    if (Named(entry, "GNOME"))
      return FavoritesDesktop::kGnome;
  }
  return FavoritesDesktop::kGnome;
}

FavoriteChange SetFavorite(const std::string& id, bool present) {
  std::lock_guard lock(g_mutex);
  const FavoritesDesktop desktop = CurrentFavoritesDesktop();
  if (desktop == FavoritesDesktop::kPlasma)
    return plasma::SetLauncher(id, present);
  return gsettings::SetFavorite(SchemaOf(desktop), id, present);
}

std::optional<std::vector<std::string>> ReadFavorites() {
  std::lock_guard lock(g_mutex);
  const FavoritesDesktop desktop = CurrentFavoritesDesktop();
  if (desktop == FavoritesDesktop::kPlasma)
    return plasma::ReadLaunchers();
  return gsettings::ReadFavorites(SchemaOf(desktop));
}

bool MarkLaunchable(const std::filesystem::path& file) {
  if (chmod(file.c_str(), 0755) != 0)
    return false;
  GFile* handle = g_file_new_for_path(file.c_str());
  // Only file managers with a metadata store honour the mark; without one this fails quietly.
  g_file_set_attribute_string(handle, "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE, nullptr,
                              nullptr);
  g_object_unref(handle);
  return true;
}

bool ReplaceFavoritesForTesting(const std::vector<std::string>& list) {
  std::lock_guard lock(g_mutex);
  const FavoritesDesktop desktop = CurrentFavoritesDesktop();
  return desktop != FavoritesDesktop::kPlasma &&
         gsettings::ReplaceFavorites(SchemaOf(desktop), list);
}

void UseSchemaDirForTesting(const std::filesystem::path& dir) {
  std::lock_guard lock(g_mutex);
  gsettings::UseSchemaDir(dir);
}

}  // namespace platform::shell
