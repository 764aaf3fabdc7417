#pragma once

#include "platform/gfx/Geometry.h"

// Design pixels (pixels at 96 DPI) and their conversion to device pixels. Every size in the
// user interface is written in design pixels and converted when a widget is created or painted.
namespace ui {

// The logical DPI of the screen, read once per process (see GetDpiScale in system/SystemInfo.h),
// unless a test or the gallery has set one with SetDpiForTesting.
int UiDpi();
// UiDpi() / 96 as a float (GetDpiScale of a whole-number DPI): multiplies font sizes and
// stroke widths.
float UiScale();
// Each coordinate converted with MulDiv(value, UiDpi(), 96), rounded to nearest.
platform::gfx::Rect ScaleRect(platform::gfx::Rect design);
// value * numerator / denominator in 64 bits, rounded to nearest, halves away from zero.
int MulDiv(int value, int numerator, int denominator);

// Makes the UI use `dpi` from now on; 0 returns to the screen's DPI. Before widgets exist.
void SetDpiForTesting(int dpi);

}  // namespace ui
