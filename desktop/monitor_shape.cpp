#include "desktop/monitor_shape.h"

#include <cstddef>

namespace desk {

std::vector<shape_rect> monitor_shape(int width, int height,
                                      const std::function<std::uint32_t(int, int)>& pixel) {
  std::vector<shape_rect> rects;
  if (width <= 0 || height <= 0) return rects;
  // 1024 at a time, as the rectangle list grows.
  rects.reserve(1024);
  const std::uint32_t transparent = pixel(0, 0);
  // The rectangles that end at the row being read, left to right: the only
  // ones a run of this row can extend.
  std::vector<std::size_t> open, next;
  for (int y = 0; y < height; ++y) {
    next.clear();
    std::size_t o = 0;
    for (int x = 0; x < width;) {
      if (pixel(x, y) == transparent) {
        ++x;
        continue;
      }
      int start = x;
      while (x < width && pixel(x, y) != transparent) ++x;
      while (o < open.size() && rects[open[o]].left < start) ++o;
      if (o < open.size() && rects[open[o]].left == start && rects[open[o]].right == x) {
        rects[open[o]].top = y + 1;
        next.push_back(open[o]);
        ++o;
      } else {
        rects.push_back({start, y, x, y + 1});
        next.push_back(rects.size() - 1);
      }
    }
    open.swap(next);
  }
  return rects;
}

}  // namespace desk
