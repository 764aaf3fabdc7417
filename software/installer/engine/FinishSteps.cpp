#include "engine/FinishSteps.h"

#include "engine/Extract.h"
#include "engine/Placement.h"
#include "engine/Registration.h"
#include "engine/StreamedExtraction.h"

FinishSteps DefaultFinishSteps() {
  FinishSteps steps;
  steps.extract = &zip::Extract;
  steps.extract_arriving = &ExtractArrivingPackage;
  steps.move = &MoveIntoInstallFolder;
  steps.register_browser = [](std::error_code& ec) { return RegisterBrowser(ec); };
  return steps;
}
