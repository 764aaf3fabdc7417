#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "ui/RtfViewer.h"
#include "ui/UiFixture.h"

using platform::gfx::Point;
using platform::gfx::Rect;
using platform::ui::testing::InjectClick;
using platform::ui::testing::InjectKey;
using platform::ui::testing::InjectMouseButton;
using platform::ui::testing::InjectMouseMove;

namespace {

std::string Fixture(const std::string& name) {
  return test_support::ReadFile(std::string(ZELVON_TEST_DATA) + "/licence/" + name);
}

// A long licence: the word-processor fixture with its body repeated.
std::string LongLicence() {
  std::string doc = Fixture("word_cp1250.rtf");
  std::string extra;
  for (int i = 0; i < 30; ++i)
    extra += "\\pard\\qj Odstavec " + std::to_string(i) + " licence.\\par\n";
  doc.insert(doc.rfind('}'), extra);
  return doc;
}

class RtfViewerTest : public UiTest {
 protected:
  // The viewer at (340, 140), 320 x 280 design pixels, as on the licence screen.
  ui::RtfViewer& Make(std::string_view text) {
    viewer_ = std::make_unique<ui::RtfViewer>(Point{340, 140}, platform::gfx::Size{320, 280}, text,
                                              host_.get(), 1000);
    viewer_->SetLinkHandler([this](const std::string& t) { opened_.push_back(t); });
    Pump();
    return *viewer_;
  }
  // A client point of the viewer as a point of the host window.
  Point InHost(Point p) const { return {viewer_->rect().left + p.x, viewer_->rect().top + p.y}; }
  // The first client point over `target` (scanning the text area), or (-1, -1).
  Point FindLink(const std::string& target) const {
    Rect area = viewer_->TextArea();
    for (int y = area.top; y < area.bottom; y += 2)
      for (int x = area.left; x < area.right; x += 2)
        if (viewer_->LinkAt({x, y}) == target)
          return {x, y};
    return {-1, -1};
  }
  void TearDown() override {
    viewer_.reset();
    UiTest::TearDown();
  }

  std::unique_ptr<ui::RtfViewer> viewer_;
  std::vector<std::string> opened_;
};

// The placeholder loads as plain text: one line, no scroll bar, ink inside the border.
TEST_F(RtfViewerTest, ShowsPlainTextPlaceholder) {
  ui::RtfViewer& v = Make("Stahuji licenci...");
  EXPECT_EQ(v.document().PlainText(), "Stahuji licenci...\n");
  EXPECT_FALSE(v.has_scroll_bar());
  EXPECT_EQ(v.rect(), (Rect{340, 140, 660, 420}));
  const platform::gfx::Bitmap& pixels = Pixels();
  EXPECT_EQ(pixels.Pixel(340, 300), 0xFF646464u);  // the border
  bool ink = false;
  for (int y = 141; y < 170; ++y)
    for (int x = 341; x < 500; ++x)
      ink |= pixels.Pixel(x, y) != 0xFFFFFFFFu;
  EXPECT_TRUE(ink);
}

// A long licence scrolls by keys, wheel, arrows, track and thumb, always within its range;
// Enter and Escape are left to the parent.
TEST_F(RtfViewerTest, ScrollsByKeysWheelAndBar) {
  ui::RtfViewer& v = Make(LongLicence());
  ASSERT_TRUE(v.has_scroll_bar());
  ASSERT_GT(v.max_scroll(), 100);
  v.SetFocus();

  InjectKey(*host_, platform::ui::kKeyDown);
  Pump();
  const int line = v.scroll_pos();
  EXPECT_GT(line, 5);
  InjectKey(*host_, platform::ui::kKeyPageDown);
  Pump();
  EXPECT_GT(v.scroll_pos(), line + 100);
  InjectKey(*host_, platform::ui::kKeyEnd);
  Pump();
  EXPECT_EQ(v.scroll_pos(), v.max_scroll());
  InjectKey(*host_, platform::ui::kKeyDown);
  Pump();
  EXPECT_EQ(v.scroll_pos(), v.max_scroll());
  InjectKey(*host_, platform::ui::kKeyHome);
  Pump();
  EXPECT_EQ(v.scroll_pos(), 0);
  EXPECT_FALSE(v.OnKeyDown(platform::ui::kKeyReturn));
  EXPECT_FALSE(v.OnKeyDown(platform::ui::kKeyEscape));

  EXPECT_TRUE(v.OnMouseWheel(-1));
  EXPECT_EQ(v.scroll_pos(), 3 * line);
  v.OnMouseWheel(1);
  EXPECT_EQ(v.scroll_pos(), 0);

  Rect bar = v.ScrollBarArea();
  EXPECT_EQ(bar.Width(), 17);
  InjectClick(*host_, InHost({bar.left + 8, bar.bottom - 8}).x, InHost({0, bar.bottom - 8}).y);
  Pump();
  EXPECT_EQ(v.scroll_pos(), line);
  InjectClick(*host_, InHost({bar.left + 8, 0}).x, InHost({0, bar.top + 8}).y);
  Pump();
  EXPECT_EQ(v.scroll_pos(), 0);
  Rect thumb = v.ThumbArea();
  InjectClick(*host_, InHost({bar.left + 8, 0}).x, InHost({0, thumb.bottom + 5}).y);
  Pump();
  const int page = v.scroll_pos();
  EXPECT_GT(page, 150);

  thumb = v.ThumbArea();
  Point grab = InHost({bar.left + 8, thumb.top + 2});
  InjectMouseButton(*host_, true, grab.x, grab.y);
  InjectMouseMove(*host_, grab.x, grab.y + 1000);
  InjectMouseButton(*host_, false, grab.x, grab.y + 1000);
  Pump();
  EXPECT_EQ(v.scroll_pos(), v.max_scroll());
  EXPECT_EQ(v.ThumbArea().bottom, bar.bottom - 17);
}

// A link opens on press and release over it, with its target; releasing elsewhere or over
// plain text opens nothing.
TEST_F(RtfViewerTest, OpensLinksOnReleaseOverTheSameLink) {
  ui::RtfViewer& v = Make(Fixture("word_cp1250.rtf"));
  Point link = FindLink("https://www.zelvon.example/licence");
  ASSERT_GE(link.x, 0);
  Point at = InHost(link);
  InjectMouseButton(*host_, true, at.x, at.y);
  InjectMouseMove(*host_, at.x, at.y + 100);
  InjectMouseButton(*host_, false, at.x, at.y + 100);
  Pump();
  EXPECT_TRUE(opened_.empty());

  InjectClick(*host_, at.x, at.y);
  Pump();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "https://www.zelvon.example/licence");

  Point mail = FindLink("mailto:licence@zelvon.example");
  ASSERT_GE(mail.x, 0);
  InjectClick(*host_, InHost(mail).x, InHost(mail).y);
  Point plain = InHost({v.TextArea().left + 3, v.TextArea().top + 3});
  InjectClick(*host_, plain.x, plain.y);
  Pump();
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1], "mailto:licence@zelvon.example");
}

// Loading new content replaces the old one and returns to the top.
TEST_F(RtfViewerTest, StreamInReplacesContent) {
  ui::RtfViewer& v = Make("Stahuji licenci...");
  v.StreamIn(LongLicence());
  v.OnKeyDown(platform::ui::kKeyEnd);
  EXPECT_GT(v.scroll_pos(), 0);
  v.StreamIn("{\\rtf1 kr\\'e1tk\\'fd}");
  EXPECT_EQ(v.scroll_pos(), 0);
  EXPECT_FALSE(v.has_scroll_bar());
  EXPECT_EQ(v.document().PlainText(), "krátký\n");
}

// At 144 DPI the viewer, its scroll bar and its text scale with the screen.
class RtfViewerHighDpiTest : public RtfViewerTest {
  int Dpi() const override { return 144; }
};

TEST_F(RtfViewerHighDpiTest, ScalesWithTheScreen) {
  ui::RtfViewer& v = Make(LongLicence());
  EXPECT_EQ(v.rect(), (Rect{510, 210, 990, 630}));
  EXPECT_EQ(v.ScrollBarWidth(), 26);
  EXPECT_TRUE(v.has_scroll_bar());
}

}  // namespace
