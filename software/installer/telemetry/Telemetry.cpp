#include "telemetry/Telemetry.h"

#include "telemetry/ErrorReporting.h"
#include "telemetry/HitSender.h"

void ShutdownTelemetry() {
  telemetry::CloseGlobalHitSender();
  CloseErrorReporting();
}
