#include "platform/shell/GSettingsFavorites.h"

#include <gio/gio.h>

#include <algorithm>

namespace platform::shell::gsettings {
namespace {

constexpr char kKey[] = "favorite-apps";

std::filesystem::path g_test_schema_dir;

// The settings object for the favourites, or null when the schema or key is missing.
GSettings* OpenFavorites(const char* schema_id) {
  GSettingsSchemaSource* source = nullptr;
  if (!g_test_schema_dir.empty()) {
    source = g_settings_schema_source_new_from_directory(g_test_schema_dir.c_str(), nullptr, FALSE,
                                                         nullptr);
  } else if (GSettingsSchemaSource* system = g_settings_schema_source_get_default()) {
    source = g_settings_schema_source_ref(system);
  }
  if (source == nullptr)
    return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  g_settings_schema_source_unref(source);
  if (schema == nullptr)
    return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, kKey)) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, kKey);
    if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE("as")))
      settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_key_unref(key);
  }
  g_settings_schema_unref(schema);
  return settings;
}

std::vector<std::string> ReadList(GSettings* settings) {
  gchar** values = g_settings_get_strv(settings, kKey);
  std::vector<std::string> list;
  for (gchar** v = values; v != nullptr && *v != nullptr; ++v)
    list.emplace_back(*v);
  g_strfreev(values);
  return list;
}

bool WriteList(GSettings* settings, const std::vector<std::string>& list) {
  std::vector<const gchar*> values;
  for (const std::string& value : list)
    values.push_back(value.c_str());
  values.push_back(nullptr);
  const bool written = g_settings_set_strv(settings, kKey, values.data());
  g_settings_sync();  // write it out before the installer may end
  return written;
}

}  // namespace

FavoriteChange SetFavorite(const char* schema_id, const std::string& id, bool present) {
  GSettings* settings = OpenFavorites(schema_id);
  if (settings == nullptr)
    return FavoriteChange::kNoSchema;
  std::vector<std::string> list = ReadList(settings);
  const bool listed = std::find(list.begin(), list.end(), id) != list.end();
  FavoriteChange result = FavoriteChange::kUnchanged;
  if (listed != present) {
    if (present) {
      list.push_back(id);
    } else {
      list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }
    result = WriteList(settings, list) ? FavoriteChange::kChanged : FavoriteChange::kFailed;
  }
  g_object_unref(settings);
  return result;
}

std::optional<std::vector<std::string>> ReadFavorites(const char* schema_id) {
  GSettings* settings = OpenFavorites(schema_id);
  if (settings == nullptr)
    return std::nullopt;
  std::vector<std::string> list = ReadList(settings);
  g_object_unref(settings);
  return list;
}

bool ReplaceFavorites(const char* schema_id, const std::vector<std::string>& list) {
  GSettings* settings = OpenFavorites(schema_id);
  if (settings == nullptr)
    return false;
  const bool written = WriteList(settings, list);
  g_object_unref(settings);
  return written;
}

void UseSchemaDir(const std::filesystem::path& dir) {
  g_test_schema_dir = dir;
}

}  // namespace platform::shell::gsettings
