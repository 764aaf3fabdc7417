#include "Installer/InitialScreen.h"

#include "ui/Pictures.h"
#include "ui/Style.h"

using platform::gfx::Point;
using platform::gfx::Size;

InitialScreen::InitialScreen(platform::ui::Window* dialog) : Screen(dialog) {
  using namespace control_ids;
  cancel_ = std::make_unique<ui::SButton>("Storno", Point{340, 359}, Size{105, 32},
                                          /*secondary=*/true, dialog, kCancel);
  install_ = std::make_unique<ui::SButton>("Instalovat", Point{461, 359}, Size{160, 32},
                                           /*secondary=*/false, dialog, kInstall);
  illustration_ = std::make_unique<ui::SvgViewer>(Point{24, 31}, Size{290, 438},
                                                  ui::kIllustrationFirstScreen, dialog, kStatic);
  logo_ = std::make_unique<ui::SvgViewer>(Point{336, 76}, Size{55, 55}, ui::kLogo, dialog, kStatic);
  title_ = std::make_unique<ui::SText>("Prohlížeč od Zelvonu", Point{337, 152}, Size{275, 28},
                                       ui::TextStyle{24, 1, 0xFF000000}, dialog, kStatic);
  empty_label_ = std::make_unique<ui::SText>("", Point{604, 163}, Size{45, 18},
                                             ui::TextStyle{12, 0, 0xFF404040}, dialog, kStatic);
  consent_ =
      std::make_unique<ui::SText>("Kliknutím na instalovat vyjadřujete souhlas", Point{339, 189},
                                  Size{255, 18}, ui::TextStyle{12, 0, 0xFF404040}, dialog, kStatic);
  licence_link_ = std::make_unique<ui::STextButton>(
      "s licenčními podmínkami.", platform::gfx::Rect{339, 207, 485, 223}, dialog, kLicenceLink);
}

InitialScreen::~InitialScreen() = default;
