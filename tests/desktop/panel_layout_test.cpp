// Where the controls of both main windows stand, from CtrlDist and the frame.
#include <gtest/gtest.h>

#include "core/ids.h"
#include "desktop/panel_layout.h"

namespace {

// Checks where the five controls of each main window stand for given control sizes, margin and
// window size. The Windows layout is measured from the top left of a panel and goes through
// panel_layout and place_panel. The mervok2 layout is measured from the bottom left of the frame,
// and on resizing its boxes are grown by the size difference that pm_resize reports. The expected
// boxes are written out as formulas in the margin C, so a change of a formula there has to be
// repeated here.
const desk::control_sizes sizes{98, 45, 23, 45, 23, 20};

// Returns a reference into C, so C must outlive it. Reading one field of a temporary within a
// single expression, as done for IDC_INPUT below, stays within that rule.
const desk::box& of(const desk::control_boxes& c, int id) { return c[desk::control_index(id)]; }
int right(const desk::box& b) { return b.x + b.width; }
// Simply y plus height. For the mervok2 boxes, whose y grows upwards, this is the upper edge.
int bottom(const desk::box& b) { return b.y + b.height; }

}  // namespace

// Both frame edges come off and one pixel is added: 500 - 2 * 4 + 1 = 493. The height also loses
// the 19 of the title and, when there is a menu, another 19: 300 - 8 - 19 - 19 + 1 = 255, or 274
// without the menu.
TEST(panel_layout, the_panel_fills_the_client_area_plus_one) {
  const desk::size outer{500, 300}, frame{4, 4};
  EXPECT_EQ(desk::panel_size(outer, frame, 19, 19, true), (desk::size{493, 255}));
  EXPECT_EQ(desk::panel_size(outer, frame, 19, 19, false), (desk::size{493, 274}));
}

// Neighbouring controls share one margin, so the width is split as C, list, C, view, C. With C =
// 10 and a panel 493 wide, the list is 98 wide, the view starts at 118 and is 493 - 98 - 30 = 365
// wide, ending at 483.
TEST(panel_layout, margins_are_ctrl_dist_on_every_edge) {
  const int wl = sizes.list_width, hb = sizes.send_all_height;
  for (int c : {0, 10, 50})
    for (desk::size p : {desk::size{493, 255}, desk::size{900, 700}}) {
      SCOPED_TRACE(testing::Message()
                   << "CtrlDist " << c << " panel " << p.width << "x" << p.height);
      const int w = p.width, h = p.height;
      const desk::control_boxes got = desk::place_panel(desk::panel_layout(sizes, c), sizes, p);
      const desk::box &list = of(got, IDC_USERS), &view = of(got, IDC_MESSAGES),
                      &input = of(got, IDC_INPUT), &all = of(got, IDC_SEND_ALL),
                      &to = of(got, IDC_SEND_SELECTED);
      EXPECT_EQ(list, (desk::box{c, c, wl, h - hb - 3 * c}));
      EXPECT_EQ(view, (desk::box{wl + 2 * c, c, w - wl - 3 * c, h - hb - 3 * c}));
      EXPECT_EQ(bottom(list), h - hb - 2 * c);
      EXPECT_EQ(right(view), w - c);
      // Buttons sit on the bottom margin, "Send~All" right-aligned with the list.
      EXPECT_EQ(to, (desk::box{c, h - c - sizes.send_to_height, 45, 23}));
      EXPECT_EQ(right(all), c + wl);
      EXPECT_EQ(bottom(all), h - c);
      // The input line: the view's columns, one pixel below the buttons' top.
      EXPECT_EQ(input, (desk::box{wl + 2 * c, h - hb - c + 1, w - wl - 3 * c, sizes.input_height}));
      // Follows from the two formulas above: the view ends at h - hb - 2C and the input starts at
      // h - hb - C + 1.
      EXPECT_EQ(input.y - bottom(view), c + 1);
    }
}

// 293 by 74 is what the 300 by 100 minimum frame leaves without a menu. Three margins of 50 exceed
// the height of 74, so list and view drop to height 0. The width still leaves the view 293 - 98 -
// 150 = 45; at a panel width of 200 it would be -48, which has to become 0.
TEST(panel_layout, margins_wider_than_the_window_leave_empty_controls) {
  // CtrlDist 50 in the smallest Windows frame: no negative sizes.
  const desk::control_boxes got =
      desk::place_panel(desk::panel_layout(sizes, 50), sizes, {293, 74});
  for (const desk::box& b : got) {
    EXPECT_GE(b.width, 0);
    EXPECT_GE(b.height, 0);
  }
  EXPECT_EQ(of(got, IDC_MESSAGES).height, 0);
  EXPECT_EQ(of(got, IDC_USERS).height, 0);
  EXPECT_EQ(of(desk::place_panel(desk::panel_layout(sizes, 50), sizes, {200, 74}), IDC_INPUT).width,
            0);
}

// The origin is the frame's bottom left corner, borders included, hence the 4 and 3 added to x and
// y. The buttons are placed first and the list stands on top of them.
TEST(pm_layout, bottom_up_from_the_frame_edges) {
  const int wl = sizes.list_width, wa = sizes.send_all_width, hb = sizes.send_all_height;
  for (int c : {0, 10})
    for (int menu : {0, 20}) {
      SCOPED_TRACE(testing::Message() << "CtrlDist " << c << " menu " << menu);
      const desk::frame_metrics m{4, 3, 22, menu};
      const int w = 500, h = 300;
      const desk::control_boxes got = desk::pm_layout({w, h}, m, sizes, c);
      const desk::box &list = of(got, IDC_USERS), &view = of(got, IDC_MESSAGES),
                      &input = of(got, IDC_INPUT), &all = of(got, IDC_SEND_ALL),
                      &to = of(got, IDC_SEND_SELECTED);
      EXPECT_EQ(to, (desk::box{4 + c, 3 + c, 45, 23}));
      EXPECT_EQ(all, (desk::box{4 + c + wl - wa, 3 + c, wa, hb}));
      EXPECT_EQ(list.x, 4 + c);
      EXPECT_EQ(list.y, 3 + 2 * c + hb);
      EXPECT_EQ(list.width, wl);
      // Tops: C below the title and the menu bar.
      EXPECT_EQ(bottom(list), h - 3 - 22 - menu - c);
      // The view shares the list's y and height and reaches to C before the right border.
      EXPECT_EQ(view,
                (desk::box{4 + 2 * c + wl, list.y, w - 4 - c - (4 + 2 * c + wl), list.height}));
      // The input is raised two pixels above the bottom margin, where the buttons stand directly
      // on it.
      EXPECT_EQ(input, (desk::box{view.x, 3 + c + 2, view.width, sizes.input_height}));
    }
}

// Boxes are laid out once and then only grown, so an error in one step would carry into all later
// ones. Each step is therefore compared with a fresh layout for the expected frame size.
TEST(pm_layout, resizing_keeps_the_margins_and_minimising_changes_nothing) {
  const desk::frame_metrics m{4, 4, 22, 20};
  const int c = 10;
  desk::size now{500, 300};
  desk::control_boxes boxes = desk::pm_layout(now, m, sizes, c);
  // Must start from the size the boxes were laid out for, since the first difference is taken
  // against it: 640 x 420 after 500 x 300 gives 140 and 120.
  desk::pm_resize frame(now);
  struct step {
    desk::frame_state state;
    desk::size size;
    desk::size laid_out;  // the frame the controls must match afterwards
  } steps[] = {
      {desk::frame_state::normal, {640, 420}, {640, 420}},    // dragged larger
      {desk::frame_state::normal, {300, 200}, {300, 200}},    // smaller than the margins allow
      {desk::frame_state::normal, {520, 310}, {520, 310}},    // and back
      {desk::frame_state::minimised, {160, 28}, {520, 310}},  // an icon: left alone
      {desk::frame_state::normal, {520, 310}, {520, 310}},    // restored: nothing moves
      {desk::frame_state::minimised, {160, 28}, {520, 310}},
      {desk::frame_state::maximised, {1024, 768}, {1024, 768}},  // maximised from the icon
      {desk::frame_state::normal, {520, 310}, {520, 310}},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.size.width << "x" << s.size.height);
    // An icon's size must not become the base for the next difference. Maximising from the icon
    // has to yield 1024 - 520 and 768 - 310, not a difference from 160 x 28.
    const desk::size d = frame.changed(s.state, s.size);
    desk::pm_grow(boxes, d.width, d.height);
    EXPECT_EQ(boxes, desk::pm_layout(s.laid_out, m, sizes, c));
    EXPECT_EQ(frame.minimised(), s.state == desk::frame_state::minimised);
  }
}

// Turning a bottom-up box over in a height of 300 gives y = 300 - 20 - 40 = 240. visible() raises
// negative sizes to 0 and leaves the position alone.
TEST(pm_layout, shown_top_down_and_never_below_zero) {
  EXPECT_EQ(desk::top_down({10, 20, 30, 40}, 300), (desk::box{10, 240, 30, 40}));
  EXPECT_EQ(desk::visible({1, 2, -5, 7}), (desk::box{1, 2, 0, 7}));
  EXPECT_EQ(desk::visible({1, 2, 5, -7}), (desk::box{1, 2, 5, 0}));
  EXPECT_EQ(desk::PM_MIN_SIZE, (desk::size{300, 200}));
  EXPECT_EQ(desk::WIN32_MIN_SIZE, (desk::size{300, 100}));
}
