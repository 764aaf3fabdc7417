#include "platform/ui/Testing.h"

#include <SDL.h>

namespace platform::ui::testing {
namespace {

SDL_Keycode ToSdl(Key key) {
  switch (key) {
    case kKeyReturn:
      return SDLK_RETURN;
    case kKeyEscape:
      return SDLK_ESCAPE;
    case kKeyTab:
      return SDLK_TAB;
    case kKeySpace:
      return SDLK_SPACE;
    case kKeyUp:
      return SDLK_UP;
    case kKeyDown:
      return SDLK_DOWN;
    case kKeyLeft:
      return SDLK_LEFT;
    case kKeyRight:
      return SDLK_RIGHT;
    case kKeyPageUp:
      return SDLK_PAGEUP;
    case kKeyPageDown:
      return SDLK_PAGEDOWN;
    case kKeyHome:
      return SDLK_HOME;
    case kKeyEnd:
      return SDLK_END;
    case kKeyOther:
      break;
  }
  return SDLK_a;
}

void Push(SDL_Event& event) {
  SDL_PushEvent(&event);
}

}  // namespace

void InjectMouseMove(TopLevelWindow& window, int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = window.sdl_window_id();
  event.motion.x = x;
  event.motion.y = y;
  Push(event);
}

void InjectMouseButton(TopLevelWindow& window, bool down, int x, int y) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = window.sdl_window_id();
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  Push(event);
}

void InjectClick(TopLevelWindow& window, int x, int y) {
  InjectMouseButton(window, true, x, y);
  InjectMouseButton(window, false, x, y);
}

void InjectMouseLeave(TopLevelWindow& window) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = window.sdl_window_id();
  event.window.event = SDL_WINDOWEVENT_LEAVE;
  Push(event);
}

void InjectKey(TopLevelWindow& window, Key key) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.windowID = window.sdl_window_id();
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = ToSdl(key);
  Push(event);
}

void InjectCloseRequest(TopLevelWindow& window) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = window.sdl_window_id();
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(event);
}

}  // namespace platform::ui::testing
