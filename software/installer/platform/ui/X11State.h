#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/X11Desktop.h"

// The X11 desktop's shared state, for the files that implement it: X11Desktop.cpp (the
// connection and the windows' lives), X11Images.cpp (images and what is shown),
// X11Input.cpp (events into input) and X11WindowManager.cpp (hints, moves, titles, cursors).
namespace platform::ui {
namespace x11 {

// The code of the last X error; Xlib's default handler would end the process instead, and a
// window may vanish or a request be refused (shared memory over a remote connection) at any time.
inline int g_last_error = 0;

// One colour channel of a TrueColor visual.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long m = 0) : mask(m) {
    if (mask == 0)
      return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  unsigned long Encode(std::uint32_t value8) const {
    if (bits == 0)
      return 0;
    const unsigned long max = (1ul << bits) - 1;
    return ((value8 * max + 127) / 255) << shift;
  }
  std::uint32_t Decode(unsigned long pixel) const {
    if (bits == 0)
      return 0;
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

}  // namespace x11

struct X11Desktop::State {
  struct Image {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;
    // The pixels are the caller's (ShowEarly's picture), not ours to write or free.
    bool borrowed = false;
  };
  struct Win {
    gfx::Size size;
    GC gc = nullptr;
    Image image;
    int cursor = -1;
    // The cursor asked for before the window's first image: making one loads the cursor theme,
    // which the first frame does not wait for.
    int pending_cursor = -1;
    bool presented = false;
    // The image is the picture ShowEarly was given, not one the program drew.
    bool early = false;
    // The server has had an image for the window at least once.
    bool shown = false;
    bool mapped = false;
    bool activate_on_map = false;
  };

  ::Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  bool own_colormap = false;
  x11::Channel red, green, blue;
  bool shm = false;
  XErrorHandler previous_handler = nullptr;
  ::Cursor cursors[2] = {0, 0};
  std::map<::Window, Win> windows;
  // The window ShowEarly made, until CreateWindow takes it over.
  ::Window early_window = 0;
  std::string early_title;
  gfx::Size early_size;

  // The last press of the left button, for BeginMove.
  ::Window press_window = 0;
  int press_root_x = 0;
  int press_root_y = 0;
  // A move by hand (no window manager to do it): the pointer's start and the window's origin.
  ::Window moving = 0;
  int move_root_x = 0;
  int move_root_y = 0;
  gfx::Point move_origin;

  Atom wm_protocols, wm_delete_window, motif_wm_hints, net_wm_name, utf8_string, net_wm_icon,
      net_wm_moveresize, net_supported, net_supporting_wm_check, net_active_window, net_wm_pid,
      net_workarea, net_current_desktop, net_wm_window_type, net_wm_window_type_normal,
      net_wm_window_type_dialog;

  Win* Find(::Window window);

  std::vector<unsigned long> Longs(::Window window, Atom property, Atom type);

  // Whether a running window manager announces `atom` (a stale list of one that has exited
  // does not count).
  bool WmSupports(Atom atom);

  void SendToRoot(::Window window, Atom type, std::initializer_list<long> data);

  void Activate(::Window window);

  void SetSizeHints(::Window window, gfx::Size size, const gfx::Point* position);

  void FreeImage(Image& image);

  // A shared-memory image; false (and nothing made) when the server refuses.
  bool MakeSharedImage(Image& image, gfx::Size size);

  bool MakePlainImage(Image& image, gfx::Size size);

  // An image over `pixels` themselves, when the server takes them as they are (32-bit pixels
  // in this machine's byte order, 8 bits a channel, rows without padding): nothing is copied
  // on this side. False, and nothing made, otherwise.
  bool BorrowImage(Image& image, const std::uint32_t* pixels, gfx::Size size);

  // `pixels`: `size` premultiplied ARGB pixels, row by row.
  void FillImage(XImage* image, const std::uint32_t* pixels, gfx::Size size);

  // Shows cursor `kind` (0 the arrow, 1 the hand) on the window.
  void DefineCursor(::Window window, Win& win, int kind);

  void PutImage(::Window window, Win& win);

  // Takes one X event; true when it became input for the loop.
  bool Translate(XEvent& event, std::deque<InputEvent>& out);
};

}  // namespace platform::ui
