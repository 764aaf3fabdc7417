// zelvon-demo-icon FILE [SIZE]: draws the demo browser's icon (a green turtle shell, SIZE
// pixels square, default 128) as PNG.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[2]) : 128;
  if (argc < 2 || argc > 3 || size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: zelvon-demo-icon FILE.png [SIZE]\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 128.0, size / 128.0);
  cairo_set_source_rgb(cr, 0.16, 0.55, 0.33);
  cairo_arc(cr, 64, 64, 60, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.85, 0.93, 0.80);
  cairo_set_line_width(cr, 6);
  for (int i = 0; i < 6; ++i) {
    const double a = i * M_PI / 3;
    cairo_move_to(cr, 64 + 22 * std::cos(a), 64 + 22 * std::sin(a));
    cairo_line_to(cr, 64 + 56 * std::cos(a), 64 + 56 * std::sin(a));
  }
  cairo_stroke(cr);
  cairo_arc(cr, 64, 64, 22, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "zelvon-demo-icon: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
