#include "ui/Style.h"

#include "ui/Dpi.h"

namespace ui {

platform::gfx::Font UiFont(float design_size, int style) {
  return {"Arial", design_size * UiScale(), style};
}

}  // namespace ui
