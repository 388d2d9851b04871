// Where the main window and the activity monitor go on the screens there are.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

#include "desktop/window_fit.h"

namespace core {
// Both operators stand in namespace core, beside rect, so that gtest's templates find them by
// argument-dependent lookup; in the unnamed namespace below they would not be found.
bool operator==(const rect& a, const rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& o, const rect& r) {
  return o << "{" << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top
           << "}";
}
}  // namespace core

namespace {

// Turns a place and a size into edges. The right and bottom edges lie one past the last pixel, so
// width is right minus left. The sums are done in int, so it is for ordinary coordinates.
core::rect at(int x, int y, int w, int h) { return core::rect{x, y, x + w, y + h}; }

// Shared edges count as inside, so a window that fills the area passes.
bool inside(const core::rect& r, const core::rect& a) {
  return r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
}

// The comparisons are strict: rectangles that only touch along an edge do not overlap.
bool overlaps(const core::rect& a, const core::rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The least width and height passed to the fitting calls. It yields to a work area that is smaller
// still.
const desk::extent pm_min{300, 200};
// A 1920 x 1080 screen with a 40 px taskbar at the bottom, and a second
// 1280 x 1024 screen to its right, with a panel of 30 px at its top.
const core::rect primary = at(0, 0, 1920, 1040);
// Covers x 1920 to 3200 and y 30 to 1024; the 994 is the 1024 px height less the panel.
const core::rect second = at(1920, 30, 1280, 994);
// Copies the two areas above, so it has to be defined after them.
const std::vector<core::rect> two{primary, second};

}  // namespace

TEST(window_fit, keeps_a_saved_window_on_a_screen_within_sane_sizes) {
  struct fit_case {
    const char* what;
    core::rect saved;
    std::vector<core::rect> areas;
    core::rect expected;
  };
  // A rectangle is first brought to a size between the minimum and the work area, then moved.
  // Width -5 becomes 300 and the huge height 1040. A window from y 900 to 1200 is lifted by 160 to
  // end at 1040. One from x 1800 to 2400 has 120 px on the first screen and 480 on the second, so
  // it moves to 1920. Right of all screens, the left edge becomes 3200 - 500 = 2700.
  const fit_case cases[] = {
      {"on screen: as it is", at(100, 200, 500, 300), two, at(100, 200, 500, 300)},
      {"on the second screen: as it is", at(2000, 100, 600, 400), two, at(2000, 100, 600, 400)},
      {"far off to the left and below, negative width, huge height",
       core::rect{-100000, 100000, -100005, 100000 + 99999999}, two, at(0, 0, 300, 1040)},
      {"over the taskbar: lifted onto the work area", at(50, 900, 500, 300), two,
       at(50, 740, 500, 300)},
      {"zero size", at(40, 50, 0, 0), two, at(40, 50, 300, 200)},
      {"bigger than any screen: the work area", at(-10, -10, 5000, 5000), two, primary},
      {"mostly on the second screen: kept there", at(1800, 500, 600, 300), two,
       at(1920, 500, 600, 300)},
      {"right of every screen: the nearest", at(9000, 300, 500, 300), two, at(2700, 300, 500, 300)},
      {"over the second screen's top panel: moved under it", at(2500, 0, 500, 300), two,
       at(2500, 30, 500, 300)},
      {"the extremes of int", core::rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, two, primary},
      {"a work area smaller than the minimum wins",
       at(0, 0, 500, 300),
       {at(0, 0, 250, 150)},
       at(0, 0, 250, 150)},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.what);
    const core::rect got = desk::fit_window(c.saved, pm_min, c.areas);
    EXPECT_EQ(got, c.expected);
    // The area is looked up again from the result, so a window that straddles two screens fails
    // even if its expected value was written wrongly.
    EXPECT_TRUE(inside(got, desk::work_area_for(got, c.areas)));
  }
}

TEST(window_fit, a_place_at_the_ends_of_int_still_lands_on_a_screen) {
  struct end_case {
    // Wider than int because the sum of place and size may pass it: INT_MAX - 10 + 5000 does. The
    // cases go through desk::rect_at, since at() would overflow.
    long long x, y, cx, cy;
  };
  for (const end_case& c :
       {end_case{INT_MAX - 10, 0, 5000, 300}, end_case{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        end_case{0, INT_MAX, 500, INT_MAX}, end_case{-5, -5, -5, -5}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.cx << "x" << c.cy);
    const core::rect got = desk::fit_window(desk::rect_at(c.x, c.y, c.cx, c.cy), pm_min, two);
    // No exact place is expected here, only what must hold for any input: wholly on one screen
    // and, as both are larger than the minimum, not below it.
    EXPECT_TRUE(inside(got, primary) || inside(got, second)) << got;
    EXPECT_GE(got.right - got.left, 300);
    EXPECT_GE(got.bottom - got.top, 200);
  }
}

TEST(window_fit, the_first_place_is_the_middle_of_the_work_area) {
  // Half of the free space goes on each side: (1920 - 500) / 2 = 710 and (1040 - 300) / 2 = 370.
  // On the second screen the area's own origin is added: 1920 + 390 = 2310 and 30 + 347 = 377.
  EXPECT_EQ(desk::centred({500, 300}, pm_min, primary), at(710, 370, 500, 300));
  EXPECT_EQ(desk::centred({500, 300}, pm_min, second), at(2310, 377, 500, 300));
  // At 192 dots per inch the default doubles; a small screen caps it.
  const desk::extent hi{desk::scaled_to_dpi(500, 192), desk::scaled_to_dpi(300, 192)};
  EXPECT_EQ(desk::centred(hi, pm_min, primary), at(460, 220, 1000, 600));
  EXPECT_EQ(desk::centred(hi, pm_min, at(0, 0, 800, 570)), at(0, 0, 800, 570));
}

TEST(window_fit, sizes_follow_the_dpi) {
  // The base is 96, so 300 at 144 is 300 * 144 / 96 = 450. A result past int stops at INT_MAX
  // instead of wrapping.
  EXPECT_EQ(desk::scaled_to_dpi(500, 96), 500);
  EXPECT_EQ(desk::scaled_to_dpi(500, 192), 1000);
  EXPECT_EQ(desk::scaled_to_dpi(300, 144), 450);
  EXPECT_EQ(desk::scaled_to_dpi(300, 120), 375);
  EXPECT_EQ(desk::scaled_to_dpi(300, 0), 300) << "an unknown DPI is the base one";
  EXPECT_EQ(desk::scaled_to_dpi(INT_MAX, 192), INT_MAX);
}

TEST(window_fit, the_monitor_stays_a_small_picture) {
  // Walks over both limits, 10 and 100, and the values next to them. The side comes in as long
  // long and is narrowed after the limits are applied.
  for (long long side : {0LL, -5LL, 9LL, 10LL, 32LL, 100LL, 101LL, 2147483647LL})
    EXPECT_EQ(desk::fit_monitor_side(side), side < 10    ? 10
                                            : side > 100 ? 100
                                                         : static_cast<int>(side))
        << side;
}

TEST(window_fit, a_first_monitor_stands_beside_the_window_on_the_screen) {
  struct beside_case {
    const char* what;
    core::rect window, area, expected;
  };
  const int s = 32, g = desk::MONITOR_GAP;
  // The cases show the order of choice: right, left, above, below, then the corner. A window
  // ending at x 1900 leaves 20 px, too few for a side of 32, so the monitor goes left of 1400.
  // Beside a window at y 1030 it would end at 1062, so it is raised to 1040 - 32 = 1008.
  const beside_case cases[] = {
      {"right of a centred window, level with its top", at(710, 370, 500, 300), primary,
       at(1210 + g, 370, s, s)},
      {"no room on the right: on the left", at(1900 - 500, 100, 500, 300), primary,
       at(1400 - g - s, 100, s, s)},
      {"as wide as the area: above it", at(0, 300, 1920, 300), primary, at(0, 300 - g - s, s, s)},
      {"as wide as the area and at its top: below it", at(0, 0, 1920, 300), primary,
       at(0, 300 + g, s, s)},
      {"the whole area: its top-right corner", primary, primary, at(1920 - s, 0, s, s)},
      {"a window near the bottom: the monitor stays on the area", at(710, 1030, 500, 10), primary,
       at(1210 + g, 1040 - s, s, s)},
  };
  for (const beside_case& c : cases) {
    SCOPED_TRACE(c.what);
    const core::rect got = desk::monitor_beside(c.window, s, c.area);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(inside(got, c.area));
    // When the window fills the whole area, overlap cannot be avoided, so that one case is left
    // out.
    if (!(c.window == c.area)) {
      EXPECT_FALSE(overlaps(got, c.window));
    }
  }
}
