#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Geometry.h"
#include "platform/ui/TopLevelWindow.h"
#include "ui/SButton.h"
#include "ui/SText.h"

namespace ui {

// Results of a message box.
inline constexpr int kIdOk = 1;      // primary button or Enter
inline constexpr int kIdCancel = 2;  // secondary button, Esc, closed, or the UI is closing
inline constexpr int kMessageBoxFailed = -1;

struct MessageBoxTexts {
  std::string title;
  std::string message;
  std::string primary;    // empty: no primary (red) button
  std::string secondary;  // empty: no secondary (grey) button
};

// Geometry of a message box. width and height are device pixels; the rest design pixels, with
// an absent button's rectangle all 0.
struct MessageBoxLayout {
  int width = 0;
  int height = 0;
  int text_width = 0;
  int text_height = 0;
  platform::gfx::Rect primary;
  platform::gfx::Rect secondary;
};

// Measures `text` in "Arial" of `size` design pixels laid out in max_width x max_height; the
// bounding box in design pixels.
using TextMeasure = std::function<
    platform::gfx::SizeF(std::string_view text, float size, float max_width, float max_height)>;
// The real measurement (pango, fontconfig's "Arial").
TextMeasure DefaultTextMeasure();

// The box is 464 wide and 165 + message height high; the message is measured in the width it
// is shown in (405) and at most 110 high; buttons are 32 high, 64 above the bottom, the primary
// at x 32 and label width + 46 wide, the secondary 16 right of it (or at 32 alone).
MessageBoxLayout ComputeMessageBoxLayout(const MessageBoxTexts& texts,
                                         float scale,
                                         const TextMeasure& measure);

// The installer's modal question box: white, borderless, a one-pixel grey frame, a bold title,
// the wrapped message and up to two buttons. Enter answers kIdOk, Esc kIdCancel.
class SMessageBox : public platform::ui::TopLevelWindow {
 public:
  // `parent` (may be null) is disabled while the box runs; the box is centred over it.
  SMessageBox(platform::ui::TopLevelWindow* parent, MessageBoxTexts texts);
  ~SMessageBox() override;

  // Runs the box modally on the UI thread and returns kIdOk or kIdCancel.
  int DoModal();

  const MessageBoxLayout& layout() const { return layout_; }
  SButton* primary_button() const { return primary_.get(); }
  SButton* secondary_button() const { return secondary_.get(); }
  SText* message_text() const { return message_.get(); }

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnCommand(int id) override;
  bool OnKeyDown(platform::ui::Key key) override;
  void OnCloseRequest() override;

 private:
  SMessageBox(platform::ui::TopLevelWindow* parent, MessageBoxTexts texts, MessageBoxLayout layout);

  MessageBoxTexts texts_;
  MessageBoxLayout layout_;
  std::unique_ptr<SText> title_;
  std::unique_ptr<SText> message_;
  std::unique_ptr<SButton> primary_;
  std::unique_ptr<SButton> secondary_;
};

// Shows a message box and waits for the answer. Callable on the UI thread and on any other
// thread (the box then runs on the UI thread while the caller waits). Returns kIdOk, kIdCancel
// (also when the UI is closing), or kMessageBoxFailed when there is no UI loop or no window.
int ShowMessageBox(std::string title,
                   std::string message,
                   std::string primary,
                   std::string secondary,
                   platform::ui::TopLevelWindow* parent = nullptr);

}  // namespace ui
