#include "ui/SProgressBar.h"

#include <cmath>
#include <string>

#include "ui/Dpi.h"
#include "ui/Style.h"

namespace ui {

SProgressBar::SProgressBar(const ProgressIndicator& model,
                           platform::gfx::Point position,
                           platform::gfx::Size size,
                           platform::ui::Window* parent,
                           int id)
    : Window(parent, id, ScaleRect(platform::gfx::Rect::FromPointSize(position, size))),
      ProgressBar(model.GetTotal(), model.GetCurrent(), model.GetStepCount()),
      line_width_(static_cast<float>(std::lroundf(19 * UiScale()))) {
  // The model's own step; the constructor above has already corrected its other values.
  while (GetStep() < model.GetStep() && GetStep() < GetStepCount())
    ProgressBar::NextStep();
  ProgressBar::SetCurrent(model.GetCurrent());
}

void SProgressBar::SetCurrent(std::uint64_t value) {
  ProgressBar::SetCurrent(value);
  Invalidate();
}

float SProgressBar::FillLength() const {
  const float s = UiScale();
  const float width = static_cast<float>(rect().Width());
  const float segment = (width - 10 * s - 11 * s) / static_cast<float>(GetStepCount());
  const float fill = static_cast<float>(GetCurrent()) * segment / static_cast<float>(GetTotal()) +
                     static_cast<float>(GetStep() - 1) * segment;
  return fill <= 0 ? 1.0f : fill;
}

std::string SProgressBar::PercentText() const {
  return std::to_string(static_cast<long long>(GetPercent() + 0.5)) + "%";
}

void SProgressBar::OnPaint(platform::gfx::Canvas& canvas) {
  using platform::gfx::Align;
  using platform::gfx::LineCap;
  const float s = UiScale();
  const float width = static_cast<float>(rect().Width());
  const float height = static_cast<float>(rect().Height());
  canvas.FillRect({0, 0, width, height}, colours::kWhite);
  const float w = line_width_;
  const float y = (w + 1) * 0.5f;
  const float x0 = 10 * s;
  const float margin = 11 * s;
  canvas.DrawLine(x0, y, width - margin, y, w, colours::kProgressTrack, LineCap::kFlat,
                  LineCap::kRound);
  canvas.DrawLine(x0, y, x0 + FillLength(), y, w, colours::kPrimary, LineCap::kRound,
                  LineCap::kRound);
  canvas.DrawText(PercentText(), {0, 0, width, height}, UiFont(24, platform::gfx::kBold),
                  colours::kBlack, Align::kFar, Align::kFar);
}

}  // namespace ui
