#include "system/Config.h"

#include <cstdlib>

namespace {

std::string Pick(const char* (*getenv_fn)(const char*), const char* name, const char* fallback) {
  const char* value = getenv_fn(name);
  return value != nullptr ? value : fallback;
}

const char* RealGetenv(const char* name) {
  return std::getenv(name);
}

}  // namespace

Config LoadConfig(const char* (*getenv_fn)(const char*)) {
  Config config;
  config.update_host = Pick(getenv_fn, "ZELVON_UPDATE_HOST", ZELVON_DEFAULT_UPDATE_HOST);
  config.license_host = Pick(getenv_fn, "ZELVON_LICENSE_HOST", ZELVON_DEFAULT_LICENSE_HOST);
  config.analytics_host = Pick(getenv_fn, "ZELVON_ANALYTICS_HOST", ZELVON_DEFAULT_ANALYTICS_HOST);
  config.sentry_dsn = Pick(getenv_fn, "ZELVON_SENTRY_DSN", ZELVON_DEFAULT_SENTRY_DSN);
  config.ca_bundle = Pick(getenv_fn, "ZELVON_CA_BUNDLE", "");
  return config;
}

const Config& GetConfig() {
  static const Config config = LoadConfig(&RealGetenv);
  return config;
}
