#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "UiFixture.h"
#include "platform/gfx/Canvas.h"
#include "ui/SMessageBox.h"

using platform::gfx::Rect;
using platform::ui::Key;
using platform::ui::testing::InjectClick;
using platform::ui::testing::InjectKey;

namespace {

// A measurement with fixed results: the message is `message_height` high, labels as given.
ui::TextMeasure FixedMeasure(float message_height, std::map<std::string, float> label_widths) {
  return [=](std::string_view text, float size, float, float) -> platform::gfx::SizeF {
    if (size == 14)
      return {400, message_height};
    return {label_widths.at(std::string(text)), 15};
  };
}

}  // namespace

// The layout follows the message height and the label widths: 464 x 181 for one line, buttons
// 64 above the bottom, the secondary 16 right of the primary or alone at 32; sizes in device
// pixels round with lroundf.
TEST(MessageBoxLayout, Geometry) {
  struct Case {
    const char* name;
    std::string primary, secondary;
    float scale;
    int width, height;
    Rect primary_rect, secondary_rect;
  };
  const Case cases[] = {
      {"two buttons",
       "Stáhnout znovu",
       "Zrušit instalaci",
       1.0f,
       464,
       181,
       {32, 117, 172, 149},
       {188, 117, 273, 149}},
      {"secondary only", "", "Zrušit instalaci", 1.0f, 464, 181, {}, {32, 117, 117, 149}},
      {"primary only", "Stáhnout znovu", "", 1.0f, 464, 181, {32, 117, 172, 149}, {}},
      {"no buttons", "", "", 1.0f, 464, 181, {}, {}},
      {"144 DPI",
       "Stáhnout znovu",
       "Zrušit instalaci",
       1.5f,
       696,
       272,
       {32, 117, 172, 149},
       {188, 117, 273, 149}},
  };
  const auto measure = FixedMeasure(16, {{"Stáhnout znovu", 94}, {"Zrušit instalaci", 39}});
  for (const Case& c : cases) {
    const auto layout = ui::ComputeMessageBoxLayout({"Titulek", "Zpráva", c.primary, c.secondary},
                                                    c.scale, measure);
    EXPECT_EQ(layout.width, c.width) << c.name;
    EXPECT_EQ(layout.height, c.height) << c.name;
    EXPECT_EQ(layout.text_width, 405) << c.name;
    EXPECT_EQ(layout.text_height, 16) << c.name;
    EXPECT_EQ(layout.primary, c.primary_rect) << c.name;
    EXPECT_EQ(layout.secondary, c.secondary_rect) << c.name;
  }
}

// A message that needs one more line at the shown width (405) than at 437 gets a box tall
// enough for all its lines, so none is cut off.
TEST(MessageBoxLayout, MessageMeasuredAtShownWidth) {
  const platform::gfx::Font font{"Arial", 14, platform::gfx::kRegular};
  std::string message = "Instalace";
  while (platform::gfx::MeasureText(message, font, 437, 110).height ==
         platform::gfx::MeasureText(message, font, 405, 110).height) {
    message += " slovo";
    ASSERT_LT(message.size(), 400u);
  }
  const auto layout =
      ui::ComputeMessageBoxLayout({"T", message, "OK", ""}, 1.0f, ui::DefaultTextMeasure());
  EXPECT_EQ(layout.text_height,
            static_cast<int>(platform::gfx::MeasureText(message, font, 405, 110).height));
  EXPECT_GT(layout.text_height,
            static_cast<int>(platform::gfx::MeasureText(message, font, 437, 110).height));
}

class MessageBoxTest : public UiTest {
 protected:
  // Runs `act` on the message box as soon as one is showing (posted until then).
  void WhenBoxShows(std::function<void(ui::SMessageBox&)> act) {
    answer_ = [this, act] {
      for (auto* top : loop_->top_levels()) {
        auto* box = dynamic_cast<ui::SMessageBox*>(top);
        if (box != nullptr && box->in_modal_loop())
          return act(*box);
      }
      loop_->Post(answer_);
    };
    loop_->Post(answer_);
  }
  std::function<void()> answer_;
};

// Primary click answers 1, secondary click 2, Enter 1, Esc and closing 2; the owner is disabled
// meanwhile.
TEST_F(MessageBoxTest, AnswersFromButtonsAndKeys) {
  struct Case {
    const char* name;
    std::function<void(ui::SMessageBox&)> act;
    int result;
  };
  auto click = [](ui::SButton* (ui::SMessageBox::*button)() const) {
    return [button](ui::SMessageBox& box) {
      const Rect r = (box.*button)()->rect();
      InjectClick(box, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
  };
  const Case cases[] = {
      {"primary", click(&ui::SMessageBox::primary_button), 1},
      {"secondary", click(&ui::SMessageBox::secondary_button), 2},
      {"enter", [](ui::SMessageBox& box) { InjectKey(box, platform::ui::kKeyReturn); }, 1},
      {"escape", [](ui::SMessageBox& box) { InjectKey(box, platform::ui::kKeyEscape); }, 2},
      {"closed by the desktop",
       [](ui::SMessageBox& box) { platform::ui::testing::InjectCloseRequest(box); }, 2},
  };
  for (const Case& c : cases) {
    bool owner_disabled = false;
    WhenBoxShows([&, act = c.act](ui::SMessageBox& box) {
      owner_disabled = !host_->enabled();
      act(box);
    });
    EXPECT_EQ(ui::ShowMessageBox("Prohlížeč Zelvon stále běží na pozadí",
                                 "Pro pokračování v instalaci je potřeba běžící prohlížeč ukončit.",
                                 "Vynutit ukončení", "Zrušit", host_.get()),
              c.result)
        << c.name;
    EXPECT_TRUE(owner_disabled) << c.name;
    EXPECT_TRUE(host_->enabled()) << c.name;
  }
}

// A worker's ShowMessageBox runs the box on the UI thread and waits for the answer; a worker
// asking while the UI closes gets 2 at once.
TEST_F(MessageBoxTest, FromWorkerThread) {
  WhenBoxShows([](ui::SMessageBox& box) {
    EXPECT_EQ(box.primary_button()->text(), "Zavřít");
    EXPECT_EQ(box.secondary_button(), nullptr);
    InjectKey(box, platform::ui::kKeyReturn);
  });
  int answer = 0;
  std::thread worker([&] {
    const int result = ui::ShowMessageBox("Při instalaci došlo k chybě", "Instalace se nezdařila.",
                                          "Zavřít", "", host_.get());
    loop_->Post([&answer, result] { answer = result; });  // hands the answer back to the test
  });
  loop_->RunUntil([&] { return answer != 0; });
  worker.join();
  EXPECT_EQ(answer, 1);

  loop_->BeginClosing();
  auto closing =
      std::async(std::launch::async, [&] { return ui::ShowMessageBox("T", "M", "OK", "Zrušit"); });
  EXPECT_EQ(closing.get(), 2);
}

// The box is drawn white with a one-pixel RGB(222, 222, 222) frame and its widgets in place.
TEST_F(MessageBoxTest, FrameAndWidgets) {
  ui::SMessageBox box(
      host_.get(), {"Při stahování došlo k chybě", "Zpráva", "Stáhnout znovu", "Zrušit instalaci"});
  const auto& pixels = box.Render();
  EXPECT_EQ(pixels.width(), 464);
  EXPECT_EQ(pixels.Pixel(0, 0), 0xFFDEDEDEu);
  EXPECT_EQ(pixels.Pixel(463, 100), 0xFFDEDEDEu);
  EXPECT_EQ(pixels.Pixel(1, 1), 0xFFFFFFFFu);
  const Rect primary = box.primary_button()->rect();
  EXPECT_EQ(primary.left, 32);
  EXPECT_EQ(primary.bottom, pixels.height() - 32);
  EXPECT_EQ(pixels.Pixel(primary.left + 4, primary.top + 16), 0xFFCC0000u);
  EXPECT_EQ(box.secondary_button()->rect().left, primary.right + 16);
}
