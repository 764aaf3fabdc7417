#include "ui/SMessageBox.h"

#include <cmath>
#include <exception>

#include "platform/gfx/Canvas.h"
#include "platform/ui/Loop.h"
#include "ui/Dpi.h"
#include "ui/Style.h"

namespace ui {

using platform::gfx::Rect;

TextMeasure DefaultTextMeasure() {
  return [](std::string_view text, float size, float max_width, float max_height) {
    return platform::gfx::MeasureText(text, {"Arial", size, platform::gfx::kRegular}, max_width,
                                      max_height);
  };
}

MessageBoxLayout ComputeMessageBoxLayout(const MessageBoxTexts& texts,
                                         float scale,
                                         const TextMeasure& measure) {
  MessageBoxLayout layout;
  // Measured in the width the message label really has, so every measured line is shown.
  layout.text_height = static_cast<int>(measure(texts.message, 14, 405, 110).height);
  layout.text_width = 405;
  const int height = layout.text_height + 165;
  if (!texts.primary.empty()) {
    const int w1 = static_cast<int>(measure(texts.primary, 13, 400, 32).width);
    layout.primary = {32, height - 64, w1 + 78, height - 32};
  }
  if (!texts.secondary.empty()) {
    const int w2 = static_cast<int>(measure(texts.secondary, 13, 400, 32).width);
    const int left = texts.primary.empty() ? 32 : layout.primary.right + 16;
    layout.secondary = {left, height - 64, left + w2 + 46, height - 32};
  }
  layout.width = static_cast<int>(std::lroundf(scale * 464));
  layout.height = static_cast<int>(std::lroundf(scale * static_cast<float>(height)));
  return layout;
}

SMessageBox::SMessageBox(platform::ui::TopLevelWindow* parent, MessageBoxTexts texts)
    : SMessageBox(parent, texts, ComputeMessageBoxLayout(texts, UiScale(), DefaultTextMeasure())) {}

SMessageBox::SMessageBox(platform::ui::TopLevelWindow* parent,
                         MessageBoxTexts texts,
                         MessageBoxLayout layout)
    : TopLevelWindow(texts.title, {layout.width, layout.height}, parent),
      texts_(std::move(texts)),
      layout_(layout) {
  title_ = std::make_unique<SText>(
      texts_.title, platform::gfx::Point{31, 32}, platform::gfx::Size{400, 24},
      TextStyle{19, platform::gfx::kBold, colours::kBlack}, this, 1000);
  message_ = std::make_unique<SText>(texts_.message, platform::gfx::Point{31, 68},
                                     platform::gfx::Size{layout_.text_width, layout_.text_height},
                                     TextStyle{14, platform::gfx::kRegular, colours::kMessageText},
                                     this, 1000);
  if (!texts_.primary.empty()) {
    primary_ = std::make_unique<SButton>(texts_.primary, layout_.primary, false, this, kIdOk);
  }
  if (!texts_.secondary.empty()) {
    secondary_ =
        std::make_unique<SButton>(texts_.secondary, layout_.secondary, true, this, kIdCancel);
  }
}

SMessageBox::~SMessageBox() {
  secondary_.reset();
  primary_.reset();
  message_.reset();
  title_.reset();
}

int SMessageBox::DoModal() {
  return RunModal(kIdCancel);
}

void SMessageBox::OnPaint(platform::gfx::Canvas& canvas) {
  const float width = static_cast<float>(rect().Width());
  const float height = static_cast<float>(rect().Height());
  canvas.FillRect({0, 0, width, height}, colours::kMessageBoxFrame);
  canvas.FillRect({1, 1, width - 2, height - 2}, colours::kWhite);
}

void SMessageBox::OnCommand(int id) {
  if (id == kIdOk || id == kIdCancel)
    EndModal(id);
}

bool SMessageBox::OnKeyDown(platform::ui::Key key) {
  if (key == platform::ui::kKeyReturn) {
    EndModal(kIdOk);
    return true;
  }
  if (key == platform::ui::kKeyEscape) {
    EndModal(kIdCancel);
    return true;
  }
  return false;
}

void SMessageBox::OnCloseRequest() {
  EndModal(kIdCancel);
}

int ShowMessageBox(std::string title,
                   std::string message,
                   std::string primary,
                   std::string secondary,
                   platform::ui::TopLevelWindow* parent) {
  platform::ui::Loop* loop = platform::ui::Loop::Current();
  if (loop == nullptr)
    return kMessageBoxFailed;
  MessageBoxTexts texts{std::move(title), std::move(message), std::move(primary),
                        std::move(secondary)};
  return loop->Call<int>(
      [&]() -> int {
        try {
          SMessageBox box(parent, texts);
          return box.DoModal();
        } catch (const std::exception&) {
          return kMessageBoxFailed;  // the window could not be created
        }
      },
      kIdCancel);
}

}  // namespace ui
