// Where the controls of both main windows stand, from CtrlDist and the frame.
#include <gtest/gtest.h>

#include "app/panel_layout.h"
#include "core/ids.h"

namespace {

const app::control_sizes sizes{98, 45, 23, 45, 23, 20};

// The boxes are stored by control_index(), not by the control's id. The reference leads into c, so
// a result that is used later needs a variable of its own.
const app::box& of(const app::control_boxes& c, int id) { return c[app::control_index(id)]; }
int right(const app::box& b) { return b.x + b.width; }
// The edge is the first pixel past the box. In the pm_layout tests y counts upwards from the lower
// frame edge, so there this gives the upper edge of a control.
int bottom(const app::box& b) { return b.y + b.height; }

}  // namespace

TEST(panel_layout, the_panel_fills_the_client_area_plus_one) {
  // Width: 500 - 2 * 4 + 1 = 493. Height: 300 - 2 * 4 - 19 - 19 + 1 = 255, and with the last
  // argument false one of the 19s stays in the panel, which gives 274.
  const app::size outer{500, 300}, frame{4, 4};
  EXPECT_EQ(app::panel_size(outer, frame, 19, 19, true), (app::size{493, 255}));
  EXPECT_EQ(app::panel_size(outer, frame, 19, 19, false), (app::size{493, 274}));
}

TEST(panel_layout, margins_are_ctrl_dist_on_every_edge) {
  const int wl = sizes.list_width, hb = sizes.send_all_height;
  // With CtrlDist 10 and a panel of 493x255 the list is {10, 10, 98, 202} and the view {118, 10,
  // 365, 202}, whose right edge 483 leaves the margin of 10. Even CtrlDist 50 leaves positive
  // sizes in both panels (a list height of 82 in the smaller), so the plain formulas hold without
  // any cut to zero.
  for (int c : {0, 10, 50})
    for (app::size p : {app::size{493, 255}, app::size{900, 700}}) {
      SCOPED_TRACE(testing::Message()
                   << "CtrlDist " << c << " panel " << p.width << "x" << p.height);
      const int w = p.width, h = p.height;
      const app::control_boxes got = app::place_panel(app::panel_layout(sizes, c), sizes, p);
      const app::box &list = of(got, IDC_USERS), &view = of(got, IDC_MESSAGES),
                     &input = of(got, IDC_INPUT), &all = of(got, IDC_SEND_ALL),
                     &to = of(got, IDC_SEND_SELECTED);
      EXPECT_EQ(list, (app::box{c, c, wl, h - hb - 3 * c}));
      EXPECT_EQ(view, (app::box{wl + 2 * c, c, w - wl - 3 * c, h - hb - 3 * c}));
      EXPECT_EQ(bottom(list), h - hb - 2 * c);
      EXPECT_EQ(right(view), w - c);
      // Buttons sit on the bottom margin, "Send~All" right-aligned with the list.
      EXPECT_EQ(to, (app::box{c, h - c - sizes.send_to_height, 45, 23}));
      EXPECT_EQ(right(all), c + wl);
      EXPECT_EQ(bottom(all), h - c);
      // The input line: the view's columns, one pixel below the buttons' top.
      EXPECT_EQ(input, (app::box{wl + 2 * c, h - hb - c + 1, w - wl - 3 * c, sizes.input_height}));
      // The extra pixel is the one by which the input line stands lower than the buttons: for
      // CtrlDist 10 and height 255 it starts at 223, and the view ends at 212.
      EXPECT_EQ(input.y - bottom(view), c + 1);
    }
}

TEST(panel_layout, margins_wider_than_the_window_leave_empty_controls) {
  // CtrlDist 50 in the smallest Windows frame: no negative sizes.
  const app::control_boxes got = app::place_panel(app::panel_layout(sizes, 50), sizes, {293, 74});
  for (const app::box& b : got) {
    EXPECT_GE(b.width, 0);
    EXPECT_GE(b.height, 0);
  }
  // 74 - 23 - 3 * 50 is -99, which has to come out as 0.
  EXPECT_EQ(of(got, IDC_MESSAGES).height, 0);
  EXPECT_EQ(of(got, IDC_USERS).height, 0);
  // A panel 293 wide still leaves 45 for the input line, so a narrower one is needed to reach the
  // cut: 200 - 98 - 3 * 50 is -48.
  EXPECT_EQ(of(app::place_panel(app::panel_layout(sizes, 50), sizes, {200, 74}), IDC_INPUT).width,
            0);
}

TEST(pm_layout, bottom_up_from_the_frame_edges) {
  const int wl = sizes.list_width, wa = sizes.send_all_width, hb = sizes.send_all_height;
  for (int c : {0, 10})
    for (int menu : {0, 20}) {
      SCOPED_TRACE(testing::Message() << "CtrlDist " << c << " menu " << menu);
      // The side frame (4) and the upper and lower frame (3) differ on purpose here: 4 may appear
      // only in x and widths, 3 only in y and heights, so a mix-up of the two shows.
      const app::frame_metrics m{4, 3, 22, menu};
      const int w = 500, h = 300;
      const app::control_boxes got = app::pm_layout({w, h}, m, sizes, c);
      const app::box &list = of(got, IDC_USERS), &view = of(got, IDC_MESSAGES),
                     &input = of(got, IDC_INPUT), &all = of(got, IDC_SEND_ALL),
                     &to = of(got, IDC_SEND_SELECTED);
      EXPECT_EQ(to, (app::box{4 + c, 3 + c, 45, 23}));
      EXPECT_EQ(all, (app::box{4 + c + wl - wa, 3 + c, wa, hb}));
      EXPECT_EQ(list.x, 4 + c);
      EXPECT_EQ(list.y, 3 + 2 * c + hb);
      EXPECT_EQ(list.width, wl);
      // Tops: C below the title and the menu bar.
      EXPECT_EQ(bottom(list), h - 3 - 22 - menu - c);
      // With CtrlDist 10 and a menu of 20, the view starts at 4 + 20 + 98 = 122 and is 500 - 4 -
      // 10 - 122 = 364 wide. It shares the list's y of 46 and its height of 199.
      EXPECT_EQ(view,
                (app::box{4 + 2 * c + wl, list.y, w - 4 - c - (4 + 2 * c + wl), list.height}));
      EXPECT_EQ(input, (app::box{view.x, 3 + c + 2, view.width, sizes.input_height}));
    }
}

TEST(pm_layout, resizing_keeps_the_margins_and_minimising_changes_nothing) {
  const app::frame_metrics m{4, 4, 22, 20};
  const int c = 10;
  app::size now{500, 300};
  app::control_boxes boxes = app::pm_layout(now, m, sizes, c);
  // Starts from the size for which the boxes were laid out. From here on it gives only
  // differences, so the two must begin in step.
  app::pm_resize frame(now);
  struct step {
    app::frame_state state;
    app::size size;
    app::size laid_out;  // the frame the controls must match afterwards
  } steps[] = {
      {app::frame_state::normal, {640, 420}, {640, 420}},    // dragged larger
      {app::frame_state::normal, {300, 200}, {300, 200}},    // smaller than the margins allow
      {app::frame_state::normal, {520, 310}, {520, 310}},    // and back
      {app::frame_state::minimised, {160, 28}, {520, 310}},  // an icon: left alone
      {app::frame_state::normal, {520, 310}, {520, 310}},    // restored: nothing moves
      {app::frame_state::minimised, {160, 28}, {520, 310}},
      {app::frame_state::maximised, {1024, 768}, {1024, 768}},  // maximised from the icon
      {app::frame_state::normal, {520, 310}, {520, 310}},
  };
  // The boxes are carried from step to step, so an error in one step stays visible in those after
  // it. The first step grows them by 140 and 120, the second shrinks them by 340 and 220.
  for (const step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.size.width << "x" << s.size.height);
    const app::size d = frame.changed(s.state, s.size);
    app::pm_grow(boxes, d.width, d.height);
    // The grown boxes must equal a fresh layout for the frame that counts. An icon's size must not
    // become the base of the next difference: maximising from the icon grows by 504 and 458,
    // measured from 520x310 and not from 160x28.
    EXPECT_EQ(boxes, app::pm_layout(s.laid_out, m, sizes, c));
    EXPECT_EQ(frame.minimised(), s.state == app::frame_state::minimised);
  }
}

TEST(pm_layout, shown_top_down_and_never_below_zero) {
  // The y is turned over within the height of 300: 300 - 20 - 40 = 240. The other values stay.
  EXPECT_EQ(app::top_down({10, 20, 30, 40}, 300), (app::box{10, 240, 30, 40}));
  // Only a negative size is raised to zero; the position and the other size are kept.
  EXPECT_EQ(app::visible({1, 2, -5, 7}), (app::box{1, 2, 0, 7}));
  EXPECT_EQ(app::visible({1, 2, 5, -7}), (app::box{1, 2, 5, 0}));
  EXPECT_EQ(app::PM_MIN_SIZE, (app::size{300, 200}));
  EXPECT_EQ(app::WIN32_MIN_SIZE, (app::size{300, 100}));
}
