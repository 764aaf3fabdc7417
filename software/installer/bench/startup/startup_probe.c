// The floor for the installer's first frame: the least a program of ours can do to show a
// window of the installer's size. It maps one borderless window, puts one image of that size
// once the window is exposed, waits for the server to have it and writes the same line as the
// installer under ZELVON_TRACE_STARTUP=1:
//   startup: first frame 12.3 ms (monotonic 12345.678901)
// then stays until it is killed. The image goes as a plain XPutImage of pixels already in
// memory, which for one picture is quicker here than setting up a shared-memory segment
// (--shm puts it through MIT-SHM instead, filled pixel by pixel).
//   build/bin/startup_probe [--shm] [WIDTH HEIGHT]   (700 x 500 by default)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static double Seconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// Field 22 of /proc/self/stat (clock ticks since boot) in seconds; negative when unknown.
static double ProcessStart(void) {
  char text[1024] = {0};
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  const char* at = got > 0 ? strrchr(text, ')') : NULL;
  if (at == NULL)
    return -1;
  ++at;
  for (int field = 3; field < 22 && at != NULL; ++field)
    at = strchr(at + 1, ' ');
  if (at == NULL)
    return -1;
  return (double)strtoull(at + 1, NULL, 10) / (double)sysconf(_SC_CLK_TCK);
}

static int Fail(const char* what) {
  fprintf(stderr, "startup_probe: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  const int use_shm = argc > 1 && strcmp(argv[1], "--shm") == 0;
  if (use_shm) {
    --argc;
    ++argv;
  }
  const int width = argc > 2 ? atoi(argv[1]) : 700;
  const int height = argc > 2 ? atoi(argv[2]) : 500;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL)
    return Fail("cannot open the display");
  if (use_shm && !XShmQueryExtension(display))
    return Fail("no MIT-SHM");
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  XSetWindowAttributes attributes = {0};
  attributes.background_pixel = WhitePixel(display, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, (unsigned)width, (unsigned)height,
                    0, depth, InputOutput, visual, CWBackPixel | CWEventMask, &attributes);
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  const long hints[5] = {2, 0, 0, 0, 0};
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace, (const unsigned char*)hints,
                  5);
  const GC gc = XCreateGC(display, window, 0, NULL);
  XMapRaised(display, window);
  XFlush(display);

  XShmSegmentInfo shm = {0};
  XImage* image = NULL;
  if (use_shm) {
    image = XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, NULL, &shm, (unsigned)width,
                            (unsigned)height);
    if (image == NULL)
      return Fail("XShmCreateImage");
    shm.shmid =
        shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    if (shm.shmid < 0 || shm.shmaddr == (char*)-1)
      return Fail("shared memory");
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, NULL);
    // A frame of the installer's colours: white with a one-pixel grey frame.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
        XPutPixel(image, x, y, edge ? 0xDEDEDE : 0xFFFFFF);
      }
    }
  } else {
    // The same picture as 32-bit pixels in memory, as the server takes them on a 24-bit screen.
    uint32_t* pixels = malloc((size_t)width * height * 4);
    if (pixels == NULL)
      return Fail("out of memory");
    memset(pixels, 0xFF, (size_t)width * height * 4);
    for (int x = 0; x < width; ++x)
      pixels[x] = pixels[(size_t)(height - 1) * width + x] = 0xFFDEDEDE;
    for (int y = 0; y < height; ++y)
      pixels[(size_t)y * width] = pixels[(size_t)y * width + width - 1] = 0xFFDEDEDE;
    image = XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, (char*)pixels,
                         (unsigned)width, (unsigned)height, 32, width * 4);
    if (image == NULL)
      return Fail("XCreateImage");
  }

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == Expose && event.xexpose.count == 0)
      break;
  }
  if (use_shm) {
    XShmPutImage(display, window, gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height, False);
  } else {
    XPutImage(display, window, gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
  }
  XSync(display, False);
  if (getenv("ZELVON_TRACE_STARTUP") != NULL) {
    const double monotonic = Seconds(CLOCK_MONOTONIC);
    const double since_boot = Seconds(CLOCK_BOOTTIME);
    const double start = ProcessStart();
    fprintf(stderr, "startup: first frame %.1f ms (monotonic %.6f)\n",
            start < 0 ? -1.0 : (since_boot - start) * 1000, monotonic);
    fflush(stderr);
  }
  for (;;)
    pause();
}
