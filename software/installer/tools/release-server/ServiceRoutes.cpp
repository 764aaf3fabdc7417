#include "ReleaseServer.h"

namespace release_server {

// The update service, the package and the licence are built in; other services the installer
// talks to add one call here, each from its own source file.
void AddTelemetryRoutes(ReleaseServer& server);  // TelemetryRoutes.cpp

void AddServiceRoutes(ReleaseServer& server) {
  AddTelemetryRoutes(server);
}

}  // namespace release_server
