#pragma once

#include "platform/ui/Window.h"
#include "progress/ProgressBar.h"

namespace ui {

// The install screen's progress display: a widget that is also the progress model, so the
// engine's reports (through the holder) land in it. Draws a thick rounded red bar over a light
// track and the whole run's percentage at the bottom right.
//
// SetCurrent (and with it Advance and NextStep) may be called on worker threads: it stores the
// value and asks for a repaint. SetTotal does not repaint. Destroy it on the UI thread.
class SProgressBar : public platform::ui::Window, public ProgressBar {
 public:
  // Starts from `model`'s state; position and size in design pixels.
  SProgressBar(const ProgressIndicator& model,
               platform::gfx::Point position,
               platform::gfx::Size size,
               platform::ui::Window* parent,
               int id);

  void SetCurrent(std::uint64_t value) override;

  // lroundf(19 x scale), in device pixels.
  float line_width() const { return line_width_; }
  // The fill's length in device pixels as it is painted now (at least 1).
  float FillLength() const;
  // The percentage text: the integer part of GetPercent() + 0.5, then "%".
  std::string PercentText() const;

  void OnPaint(platform::gfx::Canvas& canvas) override;

 private:
  float line_width_;
};

}  // namespace ui
