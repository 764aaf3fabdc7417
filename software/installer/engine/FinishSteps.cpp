#include "engine/FinishSteps.h"

#include "engine/Placement.h"
#include "engine/Registration.h"

FinishSteps DefaultFinishSteps() {
  FinishSteps steps;
  // Extraction joins here as zip::Extract once it is part of the engine.
  steps.move = &MoveIntoInstallFolder;
  steps.register_browser = [](std::error_code& ec) { return RegisterBrowser(ec); };
  return steps;
}
