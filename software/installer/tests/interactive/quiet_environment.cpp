#include <cstdlib>

// Nothing these tests do leaves the machine: error reporting is off and every service host is
// a closed loopback port, set before anything reads the configuration.
namespace {
const int kQuiet = [] {
  setenv("ZELVON_SENTRY_DSN", "", 1);
  setenv("ZELVON_ANALYTICS_HOST", "127.0.0.1:9", 1);
  setenv("ZELVON_LICENSE_HOST", "127.0.0.1:9", 1);
  setenv("ZELVON_UPDATE_HOST", "127.0.0.1:9", 1);
  return 0;
}();
}  // namespace
