#pragma once

#include <string>

// The installer's only configuration: service hosts and the error-report DSN, compiled in
// from the build and overridable by the environment (ZELVON_UPDATE_HOST, ZELVON_LICENSE_HOST,
// ZELVON_ANALYTICS_HOST, ZELVON_SENTRY_DSN, ZELVON_CA_BUNDLE). Hosts may carry a port.
struct Config {
  std::string update_host;
  std::string license_host;
  std::string analytics_host;
  std::string sentry_dsn;  // empty: error reporting is off
  std::string ca_bundle;   // extra CA file for TLS; empty: the system's store only
};

// Read once, on first use; safe from any thread.
const Config& GetConfig();

// The same, built from an environment lookup (for tests).
Config LoadConfig(const char* (*getenv_fn)(const char*));
