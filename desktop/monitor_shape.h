// Which pixels of an activity-monitor picture are visible, as rectangles:
// every pixel whose colour differs from the lower-left pixel's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace desk {

// Picture pixels, bottom-up: row 0 is the bottom row; right and top exclusive.
struct shape_rect {
  int left, bottom, right, top;
  bool operator==(const shape_rect& o) const {
    return left == o.left && bottom == o.bottom && right == o.right && top == o.top;
  }
};

// Rows are read from the bottom up. Each maximal run of visible pixels in a
// row is a rectangle one row high, unless a rectangle with the same left and
// right edges ends at this row: that one grows by the row instead. PIXEL(x, y)
// gives the colour at column x of row y (from the bottom).
std::vector<shape_rect> monitor_shape(int width, int height,
                                      const std::function<std::uint32_t(int x, int y)>& pixel);

}  // namespace desk
