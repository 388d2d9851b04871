#include "desktop/monitor_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A picture drawn as text, top row first: '.' is the corner's colour.
struct picture {
  std::vector<std::string> rows;
  int width() const { return static_cast<int>(rows[0].size()); }
  int height() const { return static_cast<int>(rows.size()); }
  std::uint32_t at(int x, int y) const {
    return static_cast<unsigned char>(rows[rows.size() - 1 - y][x]);
  }
  std::vector<desk::shape_rect> shape() const {
    return desk::monitor_shape(width(), height(), [this](int x, int y) { return at(x, y); });
  }
};

// Every visible pixel in exactly one rectangle, no other pixel in any.
void expect_covers(const picture& p, const std::vector<desk::shape_rect>& rects) {
  const std::uint32_t corner = p.at(0, 0);
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      int in = 0;
      for (const auto& r : rects) in += x >= r.left && x < r.right && y >= r.bottom && y < r.top;
      EXPECT_EQ(in, p.at(x, y) != corner ? 1 : 0) << "pixel " << x << "," << y;
    }
}

}  // namespace

TEST(monitor_shape, runs_grow_upwards_while_their_edges_match) {
  picture p{{"......", ".####.", ".#..#.", ".####.", "......"}};
  std::vector<desk::shape_rect> want{{1, 1, 5, 2}, {1, 2, 2, 3}, {4, 2, 5, 3}, {1, 3, 5, 4}};
  EXPECT_EQ(p.shape(), want);
  expect_covers(p, p.shape());
}

TEST(monitor_shape, the_corner_colour_decides_and_other_colours_all_show) {
  // The border shares the corner's colour: only the inner figure shows.
  picture framed{{"aaaaa", "aXYXa", "aYYYa", "aaaaa"}};
  std::vector<desk::shape_rect> want{{1, 1, 4, 3}};
  EXPECT_EQ(framed.shape(), want) << "colours other than the corner's form one run";
  // No other pixel has the corner's colour: all but that pixel show.
  picture full{{"bbbb", "bbbb", "abbb"}};
  expect_covers(full, full.shape());
  EXPECT_EQ(full.shape().size(), 2u);
}

TEST(monitor_shape, a_uniform_picture_has_no_visible_pixel) {
  picture p{{"zzz", "zzz"}};
  EXPECT_TRUE(p.shape().empty());
  EXPECT_TRUE(desk::monitor_shape(0, 5, [](int, int) { return 0u; }).empty());
}

TEST(monitor_shape, a_run_that_shifts_starts_a_new_rectangle) {
  picture p{{"...##", "..##.", "..##.", ".##.."}};
  std::vector<desk::shape_rect> want{{1, 0, 3, 1}, {2, 1, 4, 3}, {3, 3, 5, 4}};
  EXPECT_EQ(p.shape(), want);
  expect_covers(p, p.shape());
}
