#include <gtest/gtest.h>

#include <cstdint>

#include "UiFixture.h"
#include "ui/SButton.h"
#include "ui/SText.h"
#include "ui/STextButton.h"
#include "ui/Style.h"

using platform::gfx::Bitmap;
using platform::gfx::Rect;
using platform::ui::testing::InjectMouseButton;
using platform::ui::testing::InjectMouseLeave;
using platform::ui::testing::InjectMouseMove;

namespace {

// Whether any pixel of `area` differs from white.
bool HasInk(const Bitmap& pixels, Rect area) {
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (pixels.Pixel(x, y) != 0xFFFFFFFF)
        return true;
    }
  }
  return false;
}

}  // namespace

// Rectangles convert coordinate by coordinate with rounding, font sizes stay fractional and the
// button's corner radius follows the scale, at 96, 120 and 144 DPI.
TEST(Dpi, ScaleRectFontsAndRadius) {
  struct Case {
    int dpi;
    Rect scaled;
    float label_font, title_font, radius;
  };
  const Case cases[] = {
      {96, {340, 359, 445, 391}, 13.0f, 24.0f, 3.0f},
      {120, {425, 449, 556, 489}, 16.25f, 30.0f, 4.0f},
      {144, {510, 539, 668, 587}, 19.5f, 36.0f, 5.0f},
  };
  for (const Case& c : cases) {
    ui::SetDpiForTesting(c.dpi);
    EXPECT_EQ(ui::ScaleRect({340, 359, 445, 391}), c.scaled) << c.dpi;
    EXPECT_FLOAT_EQ(ui::UiFont(13).size, c.label_font) << c.dpi;
    EXPECT_FLOAT_EQ(ui::UiFont(24, platform::gfx::kBold).size, c.title_font) << c.dpi;
    EXPECT_FLOAT_EQ(ui::SButton::CornerRadius(), c.radius) << c.dpi;
  }
  ui::SetDpiForTesting(0);
  EXPECT_EQ(ui::MulDiv(-3, 144, 96), -5);  // halves round away from zero, as MulDiv does
}

class WidgetTest : public UiTest {};

// Only a press on the button followed by a release inside it posts one command to the parent;
// the command arrives after the release handler has returned.
TEST_F(WidgetTest, ClickRuleSequences) {
  struct Step {
    enum Kind { kDown, kUp, kMove } kind;
    int x, y;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t commands;
  };
  // The button spans x 100..200, y 100..140; (50, 50) is outside.
  const std::vector<Case> cases = {
      {"press and release inside", {{Step::kDown, 150, 120}, {Step::kUp, 150, 120}}, 1},
      {"release outside", {{Step::kDown, 150, 120}, {Step::kMove, 50, 50}, {Step::kUp, 50, 50}}, 0},
      {"out and back in",
       {{Step::kDown, 150, 120},
        {Step::kMove, 50, 50},
        {Step::kMove, 150, 120},
        {Step::kUp, 150, 120}},
       1},
      {"release without press", {{Step::kUp, 150, 120}}, 0},
      {"press elsewhere",
       {{Step::kDown, 50, 50}, {Step::kMove, 150, 120}, {Step::kUp, 150, 120}},
       0},
  };
  struct ProbeButton : ui::SButton {
    using SButton::SButton;
    void OnLButtonUp(platform::gfx::Point p) override {
      SButton::OnLButtonUp(p);
      commands_at_release = static_cast<CommandHost*>(parent())->commands.size();
    }
    std::size_t commands_at_release = 99;
  };
  for (const Case& c : cases) {
    CommandHost host;
    ProbeButton button("OK", Rect{100, 100, 200, 140}, false, &host, 1);
    ui::STextButton link("link", Rect{300, 100, 400, 120}, &host, 3);
    for (const Step& s : c.steps) {
      if (s.kind == Step::kMove)
        InjectMouseMove(host, s.x, s.y);
      if (s.kind != Step::kMove)
        InjectMouseButton(host, s.kind == Step::kDown, s.x, s.y);
    }
    Pump();
    EXPECT_EQ(host.commands, std::vector<int>(c.commands, 1)) << c.name;
    EXPECT_FALSE(button.pressed()) << c.name;
    EXPECT_FALSE(button.HasCapture()) << c.name;
    if (c.commands == 1) {
      EXPECT_EQ(button.commands_at_release, 0u) << c.name;
    }
    // The link follows the same rule with its own id.
    for (const Step& s : c.steps) {
      const int x = s.x == 150 ? 350 : s.x;
      const int y = s.y == 120 ? 110 : s.y;
      if (s.kind == Step::kMove)
        InjectMouseMove(host, x, y);
      if (s.kind != Step::kMove)
        InjectMouseButton(host, s.kind == Step::kDown, x, y);
    }
    Pump();
    std::vector<int> want(c.commands, 1);
    want.insert(want.end(), c.commands, 3);
    EXPECT_EQ(host.commands, want) << c.name;
  }
}

// The mouse over a button darkens its face (red and grey variants); leaving restores it.
TEST_F(WidgetTest, HoverColourByPixel) {
  ui::SButton primary("Instalovat", Rect{340, 359, 445, 391}, false, host_.get(), 1);
  ui::SButton secondary("Zrušit", Rect{100, 359, 205, 391}, true, host_.get(), 2);
  struct Probe {
    ui::SButton& button;
    int x, y;
    std::uint32_t face, hover;
  };
  const Probe probes[] = {{primary, 346, 375, 0xFFCC0000, 0xFFAA0000},
                          {secondary, 106, 375, 0xFFE5E5E5, 0xFFCCCCCC}};
  for (const Probe& p : probes) {
    Pump();
    EXPECT_EQ(Pixels().Pixel(p.x, p.y), p.face);
    InjectMouseMove(*host_, p.x, p.y);
    Pump();
    EXPECT_TRUE(p.button.hovered());
    EXPECT_EQ(Pixels().Pixel(p.x, p.y), p.hover);
    InjectMouseLeave(*host_);
    Pump();
    EXPECT_FALSE(p.button.hovered());
    EXPECT_EQ(Pixels().Pixel(p.x, p.y), p.face);
  }
  // Moving from one button straight onto the other moves the hover with it.
  InjectMouseMove(*host_, 346, 375);
  InjectMouseMove(*host_, 106, 375);
  Pump();
  EXPECT_FALSE(primary.hovered());
  EXPECT_TRUE(secondary.hovered());
}

// A long text wraps inside its rectangle and is cut at the bottom edge; an empty text paints
// white only; SetText repaints an SText at once but not a button.
TEST_F(WidgetTest, TextWrapsClipsAndRepaints) {
  const std::string long_text =
      "Pro pokračování v instalaci je potřeba běžící prohlížeč ukončit a znovu spustit instalaci.";
  ui::SText text(long_text, {20, 20}, {150, 40}, {14, 0, 0xFF323232}, host_.get(), 1000);
  ui::SText empty("", {20, 100}, {150, 40}, {14, 0, 0xFF000000}, host_.get(), 1000);
  ui::SButton button("A", Rect{300, 20, 400, 52}, false, host_.get(), 1);
  Pump();
  const Bitmap& pixels = Pixels();
  EXPECT_TRUE(HasInk(pixels, {20, 20, 170, 36}));   // first line
  EXPECT_TRUE(HasInk(pixels, {20, 37, 170, 60}));   // a wrapped line, cut at y = 60
  EXPECT_FALSE(HasInk(pixels, {0, 60, 299, 500}));  // nothing below, the empty text included
  EXPECT_FALSE(HasInk(pixels, {170, 0, 299, 60}));  // nothing right of the rectangle
  EXPECT_EQ(text.rect(), (Rect{20, 20, 170, 60}));

  text.SetText("");
  EXPECT_TRUE(host_->TreeNeedsPaint());
  Pump();
  EXPECT_FALSE(HasInk(Pixels(), {20, 20, 170, 60}));
  button.SetText("B");
  EXPECT_FALSE(host_->TreeNeedsPaint());
}
