/*
 * Computes where the five controls stand, in two ways. The top-down panel goes through a table of
 * offsets that place_panel turns into boxes, clamped at zero; the bottom-up frame gets its boxes
 * from pm_layout once and then follows size changes, which pm_resize measures and pm_grow adds.
 */
#include "desktop/panel_layout.h"

#include <algorithm>

#include "core/ids.h"

namespace desk {

size panel_size(size outer, size frame, int caption, int menu_bar, bool menu_shown) {
  return {outer.width - 2 * frame.width + 1,
          outer.height - caption - (menu_shown ? menu_bar : 0) - 2 * frame.height + 1};
}

// place_panel reads the rows by position, so their order is fixed. What b, c and d mean differs by
// row: an offset from the panel's edge in one, a plain size in another.
panel_layout_table panel_layout(const control_sizes& s, int c) {
  const int wl = s.list_width, wa = s.send_all_width, hb = s.send_all_height;
  return {{
      {IDC_INPUT, wl + 2 * c, c + hb - 1, wl + 3 * c, s.input_height},
      {IDC_SEND_ALL, c + wl - wa, hb + c, 0, 0},
      {IDC_SEND_SELECTED, c, s.send_to_height + c, 0, 0},
      {IDC_USERS, c, c, wl, hb + 3 * c},
      {IDC_MESSAGES, wl + 2 * c, c, wl + 3 * c, hb + 3 * c},
  }};
}

control_boxes place_panel(const panel_layout_table& t, const control_sizes& s, size p) {
  const int w = p.width, h = p.height;
  const layout_row &in = t[0], &all = t[1], &to = t[2], &users = t[3], &view = t[4];
  // With c = 5, a list 100 wide and a panel 493 wide, the view starts at 110 and is 493 - 115 =
  // 378 wide, which leaves 5 at the right.
  control_boxes out{{
      {in.a, h - in.b, w - in.c, in.d},
      {all.a, h - all.b, s.send_all_width, s.send_all_height},
      {to.a, h - to.b, s.send_to_width, s.send_to_height},
      {users.a, users.b, users.c, h - users.d},
      {view.a, view.b, w - view.c, h - view.d},
  }};
  for (box& b : out) b = visible(b);
  return out;
}

// Sizes are left unclamped, since pm_grow adds differences to them and a clamped size would come
// back too large.
control_boxes pm_layout(size f, const frame_metrics& m, const control_sizes& s, int c) {
  const int wl = s.list_width, hb = s.send_all_height;
  const int column = m.border_x + 2 * c + wl;  // left edge of the right column
  const int row = m.border_y + 2 * c + hb;     // bottom edge of the list and the view
  const int height = f.height - row - c - m.border_y - m.title - m.menu_bar;
  const int width = f.width - column - c - m.border_x;
  return {{
      {column, m.border_y + c + 2, width, s.input_height},
      {m.border_x + c + wl - s.send_all_width, m.border_y + c, s.send_all_width, hb},
      {m.border_x + c, m.border_y + c, s.send_to_width, s.send_to_height},
      {m.border_x + c, row, wl, height},
      {column, row, width, height},
  }};
}

void pm_grow(control_boxes& c, int dw, int dh) {
  c[control_index(IDC_USERS)].height += dh;
  c[control_index(IDC_MESSAGES)].width += dw;
  c[control_index(IDC_MESSAGES)].height += dh;
  c[control_index(IDC_INPUT)].width += dw;
}

size pm_resize::changed(frame_state state, size now) {
  if (state == frame_state::minimised) {
    // Only the first of several minimise reports saves the size. From 500 by 400, minimised and
    // then restored at 520 by 400, the change is 20 by 0.
    if (!minimised_) before_minimise_ = previous_;
    minimised_ = true;
    return {};
  }
  const size from = minimised_ ? before_minimise_ : previous_;
  minimised_ = false;
  previous_ = now;
  return {now.width - from.width, now.height - from.height};
}

box visible(box b) {
  b.width = std::max(b.width, 0);
  b.height = std::max(b.height, 0);
  return b;
}

// Its own inverse: in a height of 200, y 10 with height 30 becomes 160, and 160 becomes 10 again.
box top_down(box b, int height) {
  b.y = height - b.y - b.height;
  return b;
}

}  // namespace desk
