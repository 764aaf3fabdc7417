#include "platform/ui/HeadlessDesktop.h"

#include "platform/ui/StartupTrace.h"

namespace platform::ui {

HeadlessDesktop::Record* HeadlessDesktop::Find(NativeWindow window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

NativeWindow HeadlessDesktop::CreateWindow(const std::string& title, gfx::Size size, NativeWindow) {
  const NativeWindow id = next_++;
  windows_[id] = Record{title, size, {}, false, {}};
  return id;
}

void HeadlessDesktop::DestroyWindow(NativeWindow window) {
  windows_.erase(window);
}

void HeadlessDesktop::Show(NativeWindow window) {
  if (Record* record = Find(window))
    record->shown = true;
}

void HeadlessDesktop::Hide(NativeWindow window) {
  if (Record* record = Find(window)) {
    record->shown = false;
    record->presented = {};
  }
}

void HeadlessDesktop::Resize(NativeWindow window, gfx::Size size) {
  if (Record* record = Find(window))
    record->size = size;
}

void HeadlessDesktop::Move(NativeWindow window, gfx::Point at) {
  if (Record* record = Find(window))
    record->position = at;
}

gfx::Point HeadlessDesktop::Position(NativeWindow window) {
  Record* record = Find(window);
  return record != nullptr ? record->position : gfx::Point{};
}

void HeadlessDesktop::SetTitle(NativeWindow window, const std::string& title) {
  if (Record* record = Find(window))
    record->title = title;
}

void HeadlessDesktop::Present(NativeWindow window, const gfx::Bitmap& pixels) {
  Record* record = Find(window);
  if (record == nullptr || !record->shown)
    return;
  // The window shows as much of the image as fits; the rest of the window stays black.
  gfx::Bitmap shown(record->size.width, record->size.height, 0xFF000000);
  for (int y = 0; y < shown.height() && y < pixels.height(); ++y) {
    for (int x = 0; x < shown.width() && x < pixels.width(); ++x)
      shown.data()[y * shown.width() + x] = pixels.Pixel(x, y);
  }
  record->presented = std::move(shown);
  NoteFrameShown();
}

std::uint32_t HeadlessDesktop::PresentedPixel(NativeWindow window, int x, int y) {
  Record* record = Find(window);
  return record != nullptr ? record->presented.Pixel(x, y) : 0;
}

}  // namespace platform::ui
