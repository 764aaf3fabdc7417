#include <gtest/gtest.h>

#include <map>
#include <string>

#include "UiFixture.h"
#include "ui/ImageCarousel.h"
#include "ui/Pictures.h"
#include "ui/SvgViewer.h"

using namespace std::chrono_literals;

namespace {

std::string Solid(const char* colour) {
  return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='350' height='500'>") +
         "<rect width='350' height='500' fill='" + colour + "'/></svg>";
}

// Serves the pictures from `documents` in place of the embedded resources.
class PictureSourceScope {
 public:
  explicit PictureSourceScope(std::map<int, std::string> documents)
      : documents_(std::move(documents)) {
    ui::SetPictureSourceForTesting([this](int id) -> std::span<const std::uint8_t> {
      auto it = documents_.find(id);
      if (it == documents_.end())
        return {};
      return {reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()};
    });
  }
  ~PictureSourceScope() { ui::SetPictureSourceForTesting(nullptr); }

 private:
  std::map<int, std::string> documents_;
};

}  // namespace

class CarouselTest : public UiTest {
 protected:
  std::uint32_t Centre() { return Pixels().Pixel(175, 250); }
  void Tick() {
    loop_->AdvanceTimeForTesting(ui::ImageCarousel::kInterval);
    Pump();
  }
};

// 132 shows at once; the 7-second timer moves to 133, 134 and back to 132; another timer id
// changes nothing.
TEST_F(CarouselTest, CyclesThroughItsTimer) {
  PictureSourceScope pictures(
      {{132, Solid("#ff0000")}, {133, Solid("#00ff00")}, {134, Solid("#0000ff")}});
  ui::ImageCarousel carousel(host_.get());
  Pump();
  EXPECT_EQ(Centre(), 0xFFFF0000u);
  loop_->AdvanceTimeForTesting(6999ms);
  Pump();
  EXPECT_EQ(carousel.index(), 0);
  loop_->AdvanceTimeForTesting(1ms);
  Pump();
  EXPECT_EQ(Centre(), 0xFF00FF00u);
  Tick();
  EXPECT_EQ(Centre(), 0xFF0000FFu);
  carousel.OnTimer(5);
  EXPECT_EQ(carousel.index(), 2);
  Tick();
  EXPECT_EQ(carousel.index(), 0);
  EXPECT_EQ(Centre(), 0xFFFF0000u);
  // The copy leaves the top row, the left column and the bottom row to the parent.
  EXPECT_EQ(Pixels().Pixel(0, 250), 0xFFFFFFFFu);
  EXPECT_EQ(Pixels().Pixel(175, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixels().Pixel(175, 499), 0xFFFFFFFFu);
  EXPECT_EQ(Pixels().Pixel(349, 498), 0xFFFF0000u);
}

// A document that does not parse keeps the previous picture; a missing one shows the empty
// fallback document (white).
TEST_F(CarouselTest, BrokenAndMissingDocuments) {
  PictureSourceScope pictures({{132, Solid("#ff0000")}, {133, "<svg><rect"}});
  ui::ImageCarousel carousel(host_.get());
  Tick();
  EXPECT_EQ(carousel.index(), 1);
  EXPECT_EQ(Centre(), 0xFFFF0000u);
  Tick();
  EXPECT_EQ(carousel.index(), 2);
  EXPECT_EQ(Centre(), 0xFFFFFFFFu);
  ASSERT_TRUE(carousel.picture().has_value());
  EXPECT_EQ(carousel.picture()->width(), 350);
}

// A viewer stretches its picture to its own size; without a resource it holds no picture.
TEST_F(CarouselTest, ViewerStretchesOrHoldsNothing) {
  PictureSourceScope pictures({{135,
                                "<svg xmlns='http://www.w3.org/2000/svg' width='54' height='54'>"
                                "<rect width='27' height='54' fill='#cc0000'/></svg>"}});
  ui::SvgViewer logo({10, 10}, {100, 28}, 135, host_.get(), 1000);
  ui::SvgViewer none({200, 10}, {20, 20}, 999, host_.get(), 1000);
  EXPECT_TRUE(logo.has_picture());
  EXPECT_FALSE(none.has_picture());
  Pump();
  EXPECT_EQ(Pixels().Pixel(10 + 45, 30), 0xFFCC0000u);  // left half, stretched to 50 wide
  EXPECT_EQ(Pixels().Pixel(10 + 55, 30), 0xFFFFFFFFu);
}

class CarouselAt144 : public CarouselTest {
  int Dpi() const override { return 144; }
};

// At 144 DPI the carousel is 525 x 750 and each picture is rendered at that size.
TEST_F(CarouselAt144, RendersAtDeviceSize) {
  PictureSourceScope pictures({{132, Solid("#ff0000")}, {133, Solid("#00ff00")}});
  ui::ImageCarousel carousel(host_.get());
  EXPECT_EQ(carousel.rect(), (platform::gfx::Rect{0, 0, 525, 750}));
  ASSERT_TRUE(carousel.picture().has_value());
  EXPECT_EQ(carousel.picture()->width(), 525);
  EXPECT_EQ(carousel.picture()->height(), 750);
  Tick();
  EXPECT_EQ(carousel.picture()->height(), 750);
}

// Every embedded picture parses and draws something at its design size, and the icon decodes
// as a 128-pixel image that scales to the small sizes.
TEST(EmbeddedPictures, ParseAndDraw) {
  struct Picture {
    int id, width, height;
  };
  const Picture pictures[] = {{130, 290, 438}, {131, 286, 438}, {132, 350, 500},
                              {133, 350, 500}, {134, 350, 500}, {135, 54, 54}};
  for (const Picture& p : pictures) {
    const auto document = ui::FindPicture(p.id);
    ASSERT_FALSE(document.empty()) << p.id;
    const auto bitmap = ui::RenderPicture(document, p.width, p.height);
    ASSERT_TRUE(bitmap.has_value()) << p.id;
    int coloured = 0;
    for (int y = 0; y < p.height; y += 2) {
      for (int x = 0; x < p.width; x += 2)
        coloured += bitmap->Pixel(x, y) != 0xFFFFFFFF;
    }
    EXPECT_GT(coloured, p.width * p.height / 16) << p.id;
  }
  // The carousel pictures sit on #f8f8f8.
  EXPECT_EQ(ui::RenderPicture(ui::FindPicture(133), 350, 500)->Pixel(2, 2), 0xFFF8F8F8u);
  for (int size : {16, 32, 48, 128}) {
    const auto icon = ui::LoadAppIcon(size);
    ASSERT_TRUE(icon.has_value()) << size;
    EXPECT_EQ(icon->width(), size);
    EXPECT_EQ(icon->Pixel(size / 2, size / 8) >> 24, 0xFFu) << size;  // opaque inside the disc
    EXPECT_EQ(icon->Pixel(0, 0) >> 24, 0u) << size;                   // transparent corner
  }
}
