#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "UiFixture.h"
#include "progress/ProgressBar.h"
#include "ui/SProgressBar.h"

using platform::gfx::Bitmap;

namespace {

struct Model {
  std::uint64_t total, current;
  std::uint16_t steps, step;
};

std::unique_ptr<ui::SProgressBar> MakeBar(const Model& m, platform::ui::Window* parent) {
  ProgressBar model(m.total, m.current, m.steps);
  for (int i = 1; i < m.step; ++i)
    model.NextStep();
  model.SetCurrent(m.current);
  return std::make_unique<ui::SProgressBar>(model, platform::gfx::Point{0, 0},
                                            platform::gfx::Size{350, 60}, parent, 1000);
}

}  // namespace

using ProgressWidgetTest = UiTest;

// Fill length and percentage follow the model: 13% for 50 of 200 in step 1 of 2, 0% with a
// one-pixel fill when nothing is done, 100% reaching W - 11 at the end of the last step.
TEST_F(ProgressWidgetTest, FillAndText) {
  struct Case {
    Model model;
    float fill;
    const char* text;
  };
  // W = 350 at 96 DPI: x0 = 10, margin 11, two segments of 164.5.
  const Case cases[] = {
      {{200, 50, 2, 1}, 41.125f, "13%"},
      {{200, 0, 2, 1}, 1.0f, "0%"},
      {{200, 0, 2, 2}, 164.5f, "50%"},
      {{200, 200, 2, 2}, 329.0f, "100%"},
  };
  for (const Case& c : cases) {
    auto bar = MakeBar(c.model, host_.get());
    EXPECT_EQ(bar->GetStep(), c.model.step);
    EXPECT_FLOAT_EQ(bar->FillLength(), c.fill) << c.text;
    EXPECT_EQ(bar->PercentText(), c.text);
    EXPECT_FLOAT_EQ(bar->line_width(), 19.0f);
    Pump();
    const Bitmap& pixels = Pixels();
    // The line's centre row is y = 10; the fill ends at x0 + fill plus a round cap of 9.5.
    const int fill_end = static_cast<int>(10 + c.fill);
    if (c.fill > 20) {
      EXPECT_EQ(pixels.Pixel(fill_end - 10, 10), 0xFFCC0000u) << c.text;
    }
    if (c.fill < 300) {
      EXPECT_EQ(pixels.Pixel(fill_end + 12, 10), 0xFFE8E8E8u) << c.text;
    }
    EXPECT_EQ(pixels.Pixel(349, 10), 0xFFFFFFFFu) << c.text;  // past the track's end cap
    EXPECT_EQ(pixels.Pixel(5, 30), 0xFFFFFFFFu) << c.text;    // below the line
  }
}

// SetCurrent from a worker asks for a repaint; SetTotal does not.
TEST_F(ProgressWidgetTest, SetCurrentRepaintsSetTotalDoesNot) {
  auto bar = MakeBar({100, 0, 2, 1}, host_.get());
  Pump();
  bar->SetTotal(400);
  EXPECT_FALSE(host_->TreeNeedsPaint());
  const int paints = host_->paint_count();
  std::thread worker([&] { bar->SetCurrent(200); });
  worker.join();
  EXPECT_TRUE(bar->needs_paint());
  Pump();
  EXPECT_EQ(host_->paint_count(), paints + 1);
  EXPECT_EQ(bar->PercentText(), "25%");
}

class ProgressWidgetAt144 : public UiTest {
  int Dpi() const override { return 144; }
};

// At 144 DPI the line is lroundf(28.5) = 29 wide and the bar's rectangle is scaled.
TEST_F(ProgressWidgetAt144, LineWidthAndRect) {
  auto bar = MakeBar({100, 0, 2, 1}, host_.get());
  EXPECT_FLOAT_EQ(bar->line_width(), 29.0f);
  EXPECT_EQ(bar->rect(), (platform::gfx::Rect{0, 0, 525, 90}));
}
