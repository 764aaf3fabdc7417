#pragma once

#include <memory>

#include "Installer/Screen.h"
#include "ui/SButton.h"
#include "ui/SText.h"
#include "ui/STextButton.h"
#include "ui/SvgViewer.h"

// The welcome page: illustration, logo, title, the consent line with the licence link, and the
// install and cancel buttons. Its buttons post kCancel, kInstall and kLicenceLink to the
// dialog; the screen itself has no behaviour.
class InitialScreen final : public Screen {
 public:
  explicit InitialScreen(platform::ui::Window* dialog);
  ~InitialScreen() override;

 private:
  // Field order is creation order; destruction runs in reverse (the link first).
  std::unique_ptr<ui::SButton> cancel_;
  std::unique_ptr<ui::SButton> install_;
  std::unique_ptr<ui::SvgViewer> illustration_;
  std::unique_ptr<ui::SvgViewer> logo_;
  std::unique_ptr<ui::SText> title_;
  std::unique_ptr<ui::SText> empty_label_;
  std::unique_ptr<ui::SText> consent_;
  std::unique_ptr<ui::STextButton> licence_link_;
};
