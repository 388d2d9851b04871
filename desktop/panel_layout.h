// Where the five controls of the main window stand: the Windows panel's
// layout table from CtrlDist, mervok2's bottom-up layout and its
// resize rule, and the sizes below which the frames cannot be dragged.
#pragma once

#include <array>

namespace desk {

struct size {
  int width = 0, height = 0;
  bool operator==(const size& o) const { return width == o.width && height == o.height; }
};

// A control's place: x, y of one corner (the top-left in the Windows panel,
// the bottom-left in mervok2's frame), width and height.
struct box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const box& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// The controls 257..261 in id order: the input line, "Send~All", "~SendTo",
// the user list, the message view.
using control_boxes = std::array<box, 5>;
constexpr int control_index(int id) { return id - 257; }

// The sizes of the controls that the layouts keep, in pixels.
struct control_sizes {
  int list_width = 0;       // Wl
  int send_all_width = 0;   // Wa
  int send_all_height = 0;  // Hb
  int send_to_width = 0;
  int send_to_height = 0;  // Ht
  int input_height = 0;    // Hi
};

constexpr size WIN32_MIN_SIZE{300, 100};
constexpr size PM_MIN_SIZE{300, 200};

// The Windows panel's size inside a main window of size OUTER: less the
// sizing frames, the caption and a one-line menu bar when MENU_SHOWN, plus one.
size panel_size(size outer, size sizing_frame, int caption, int menu_bar, bool menu_shown);

// One row of the panel's layout table: the four values of a control.
struct layout_row {
  int id = 0;
  int a = 0, b = 0, c = 0, d = 0;
};
using panel_layout_table = std::array<layout_row, 5>;

// The table for CTRL_DIST.
panel_layout_table panel_layout(const control_sizes& s, int ctrl_dist);
// The controls of a panel of size PANEL, top-down. A width or height that
// the margins leave at zero or below is zero.
control_boxes place_panel(const panel_layout_table& t, const control_sizes& s, size panel);

// mervok2's frame: the widths of its vertical and horizontal
// sizing borders, the title bar and the menu bar (0 when it is hidden).
struct frame_metrics {
  int border_x = 0, border_y = 0, title = 0, menu_bar = 0;
};

// The controls laid out in a frame of size FRAME, bottom-up, from CtrlDist.
control_boxes pm_layout(size frame, const frame_metrics& m, const control_sizes& s, int ctrl_dist);
// The three growing controls follow a change of the frame's size by DW, DH:
// the user list's height, the message view's width and height, the input
// line's width. Bottom-left corners stay; sizes may pass below zero and come
// back, so show them through visible().
void pm_grow(control_boxes& c, int dw, int dh);

// What the frame remembers to measure a size change by.
enum class frame_state { normal, minimised, maximised };
class pm_resize {
 public:
  // The size the layout was made for.
  explicit pm_resize(size laid_out) : previous_(laid_out) {}
  // The frame now has STATE and size NOW: the change to pass to pm_grow.
  // Minimising changes nothing and remembers the size from before; leaving
  // the minimised state measures against that size.
  size changed(frame_state state, size now);
  bool minimised() const { return minimised_; }

 private:
  size previous_;
  size before_minimise_;
  bool minimised_ = false;
};

// B with a negative width or height shown as zero.
box visible(box b);
// B from bottom-up to top-down coordinates in an area of height HEIGHT.
box top_down(box b, int height);

}  // namespace desk
