#include <string>

#include "system/RunningBrowserCheck.h"
#include "ui/SMessageBox.h"

bool AskToEndRunningBrowser() {
  // No parent window: the check runs before the main dialog exists.
  return ui::ShowMessageBox(std::string(kRunningBrowserTitle), std::string(kRunningBrowserMessage),
                            std::string(kRunningBrowserConfirm),
                            std::string(kRunningBrowserCancel)) == ui::kIdOk;
}
