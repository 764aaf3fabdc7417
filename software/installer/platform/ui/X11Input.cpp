#include <X11/keysym.h>

#include "platform/ui/X11State.h"

namespace platform::ui {
namespace {

Key MapKey(KeySym sym) {
  switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
      return kKeyReturn;
    case XK_Escape:
      return kKeyEscape;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return kKeyTab;
    case XK_space:
    case XK_KP_Space:
      return kKeySpace;
    case XK_Up:
    case XK_KP_Up:
      return kKeyUp;
    case XK_Down:
    case XK_KP_Down:
      return kKeyDown;
    case XK_Left:
    case XK_KP_Left:
      return kKeyLeft;
    case XK_Right:
    case XK_KP_Right:
      return kKeyRight;
    case XK_Page_Up:
    case XK_KP_Page_Up:
      return kKeyPageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down:
      return kKeyPageDown;
    case XK_Home:
    case XK_KP_Home:
      return kKeyHome;
    case XK_End:
    case XK_KP_End:
      return kKeyEnd;
    default:
      return kKeyOther;
  }
}

}  // namespace

// Takes one X event; true when it became input for the loop.
bool X11Desktop::State::Translate(XEvent& event, std::deque<InputEvent>& out) {
  const ::Window window = event.xany.window;
  Win* win = Find(window);
  if (win == nullptr)
    return false;
  InputEvent input;
  input.window = window;
  switch (event.type) {
    case ButtonPress:
      if (moving != 0)
        return false;
      input.x = event.xbutton.x;
      input.y = event.xbutton.y;
      if (event.xbutton.button == Button1) {
        press_window = window;
        press_root_x = event.xbutton.x_root;
        press_root_y = event.xbutton.y_root;
        input.type = InputEvent::Type::kButtonDown;
      } else if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
        input.type = InputEvent::Type::kWheel;
        input.wheel_delta = event.xbutton.button == Button4 ? 1 : -1;
      } else {
        return false;
      }
      break;
    case ButtonRelease:
      if (event.xbutton.button != Button1)
        return false;
      if (moving != 0) {
        moving = 0;
        return false;
      }
      input.type = InputEvent::Type::kButtonUp;
      input.x = event.xbutton.x;
      input.y = event.xbutton.y;
      break;
    case MotionNotify:
      // Only the latest position matters, but never skip past a press or a release.
      while (XEventsQueued(display, QueuedAlready) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xany.window != window)
          break;
        XNextEvent(display, &event);
      }
      if (moving == window) {
        XMoveWindow(display, window, move_origin.x + event.xmotion.x_root - move_root_x,
                    move_origin.y + event.xmotion.y_root - move_root_y);
        return false;
      }
      input.type = InputEvent::Type::kMouseMove;
      input.x = event.xmotion.x;
      input.y = event.xmotion.y;
      break;
    case EnterNotify:
      if (event.xcrossing.mode != NotifyNormal)
        return false;
      input.type = InputEvent::Type::kMouseMove;
      input.x = event.xcrossing.x;
      input.y = event.xcrossing.y;
      break;
    case LeaveNotify:
      if (event.xcrossing.mode != NotifyNormal)
        return false;
      input.type = InputEvent::Type::kMouseLeave;
      break;
    case KeyPress:
      input.type = InputEvent::Type::kKey;
      input.key = MapKey(XLookupKeysym(&event.xkey, 0));
      break;
    case ClientMessage:
      if (event.xclient.message_type != wm_protocols || event.xclient.format != 32 ||
          static_cast<Atom>(event.xclient.data.l[0]) != wm_delete_window) {
        return false;
      }
      input.type = InputEvent::Type::kCloseRequest;
      break;
    case Expose:
      // The last image is still at hand; showing it again needs no new paint.
      if (event.xexpose.count == 0)
        PutImage(window, *win);
      return false;
    case MapNotify:
      win->mapped = true;
      if (win->activate_on_map) {
        win->activate_on_map = false;
        Activate(window);
      }
      return false;
    case UnmapNotify:
      win->mapped = false;
      return false;
    default:
      return false;
  }
  out.push_back(input);
  return true;
}

bool X11Desktop::HasQueuedInput() {
  return XEventsQueued(state_->display, QueuedAlready) > 0;
}

bool X11Desktop::ReadInput(std::deque<InputEvent>& out) {
  while (XPending(state_->display) > 0) {
    XEvent event;
    XNextEvent(state_->display, &event);
    if (state_->Translate(event, out))
      return true;
  }
  return false;
}

bool X11Desktop::BeginMove(NativeWindow window) {
  State& s = *state_;
  if (s.Find(window) == nullptr || s.press_window != window)
    return false;
  if (s.WmSupports(s.net_wm_moveresize)) {
    // The window manager moves the window from here; it needs the pointer ungrabbed.
    XUngrabPointer(s.display, CurrentTime);
    s.SendToRoot(window, s.net_wm_moveresize,
                 {s.press_root_x, s.press_root_y, 8 /* move */, Button1, 1 /* application */});
    XFlush(s.display);
    return true;
  }
  s.moving = window;
  s.move_root_x = s.press_root_x;
  s.move_root_y = s.press_root_y;
  s.move_origin = Position(window);
  return true;
}

}  // namespace platform::ui
