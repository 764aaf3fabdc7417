#include <gtest/gtest.h>

#include "Installer/InitialScreen.h"
#include "ui/UiFixture.h"

using platform::gfx::Rect;

namespace {

class InitialScreenTest : public UiTest {};

// The first screen creates its eight widgets in order with their ids, texts and places, and
// takes every one of them away again when it goes.
TEST_F(InitialScreenTest, LayoutAndTeardown) {
  auto screen = std::make_unique<InitialScreen>(host_.get());
  const auto& children = host_->children();
  ASSERT_EQ(children.size(), 8u);
  struct Expected {
    int id;
    Rect rect;
    const char* text;
  };
  const Expected expected[] = {
      {1001, {340, 359, 445, 391}, "Storno"},
      {1002, {461, 359, 621, 391}, "Instalovat"},
      {1000, {24, 31, 314, 469}, ""},
      {1000, {336, 76, 391, 131}, ""},
      {1000, {337, 152, 612, 180}, "Prohlížeč od Zelvonu"},
      {1000, {604, 163, 649, 181}, ""},
      {1000, {339, 189, 594, 207}, "Kliknutím na instalovat vyjadřujete souhlas"},
      {1003, {339, 207, 485, 223}, "s licenčními podmínkami."},
  };
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(children[i]->id(), expected[i].id) << i;
    EXPECT_EQ(children[i]->rect(), expected[i].rect) << i;
    EXPECT_EQ(children[i]->text(), expected[i].text) << i;
  }
  screen.reset();
  EXPECT_TRUE(host_->children().empty());
}

class InitialScreenHighDpiTest : public UiTest {
  int Dpi() const override { return 144; }
};

// At 144 DPI every rectangle scales by 1.5.
TEST_F(InitialScreenHighDpiTest, Scales) {
  InitialScreen screen(host_.get());
  EXPECT_EQ(host_->FindChild(1002)->rect(), (Rect{692, 539, 932, 587}));
  EXPECT_EQ(host_->FindChild(1003)->rect(), (Rect{509, 311, 728, 335}));
}

}  // namespace
