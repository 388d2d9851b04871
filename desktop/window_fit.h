// Where the main window and the activity monitor go on the screens there
// are: a saved place kept on a screen and within sane sizes, and the place
// of a first start. Window-independent: the front ends pass the work areas
// (each screen less its taskbars and panels) in top-down desktop pixels.
#pragma once

#include <vector>

#include "core/desktop.h"

namespace desk {

struct extent {
  int width = 0, height = 0;
};

// Sizes are given for 96 dots per inch.
constexpr int BASE_DPI = 96;
// The activity monitor stays a small picture.
constexpr int MONITOR_MIN_SIDE = 10;
constexpr int MONITOR_MAX_SIDE = 100;
// Room between the main window and a monitor put beside it: the window
// manager's frame lies outside the window's rect.
constexpr int MONITOR_GAP = 24;

// The rect of a place and size as a file holds them (any ints), its edges
// kept within int.
core::rect rect_at(long long left, long long top, long long width, long long height);

// PX at 96 dots per inch, at DPI (rounded; 96 when DPI is not positive).
int scaled_to_dpi(int px, int dpi);

// The work area holding most of R; when none overlaps it, the nearest one.
// AREAS[0] (the primary screen's) when there is no better one. An empty
// rect when AREAS is empty.
core::rect work_area_for(const core::rect& r, const std::vector<core::rect>& areas);

// R kept on a screen: its size at least MIN and at most its work area, then
// moved, as little as it takes, wholly into that area.
core::rect fit_window(const core::rect& r, extent min, const std::vector<core::rect>& areas);

// A window of SIZE (at least MIN, at most AREA) in the middle of AREA.
core::rect centred(extent size, extent min, const core::rect& area);

// The monitor's side between MONITOR_MIN_SIDE and MONITOR_MAX_SIDE.
int fit_monitor_side(long long side);

// A SIDE x SIDE monitor beside WINDOW and inside AREA: to its right, else its
// left, else above or below it; over it only when AREA has no room outside.
core::rect monitor_beside(const core::rect& window, int side, const core::rect& area);

}  // namespace desk
