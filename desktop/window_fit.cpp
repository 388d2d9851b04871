/*
 * Sizes are worked out in long long, since right minus left of two ints can exceed int, and go
 * back to int when a rect is built. fit_window picks its area through work_area_for, then settles
 * the size and last the position, which depends on the final size. centred and monitor_beside get
 * their area from the caller. No state is kept between calls.
 */
#include "desktop/window_fit.h"

#include <algorithm>
#include <climits>

namespace desk {

namespace {

long long width_of(const core::rect& r) { return static_cast<long long>(r.right) - r.left; }
long long height_of(const core::rect& r) { return static_cast<long long>(r.bottom) - r.top; }

// Spans that only touch share nothing: 0 to 10 and 5 to 20 give 10 - 5 = 5, while 0 to 10 and 10
// to 20 give 0.
long long overlap(long long a0, long long a1, long long b0, long long b1) {
  return std::max(0LL, std::min(a1, b1) - std::max(a0, b0));
}

// How far apart two spans are; 0 when they touch or overlap.
long long gap(long long a0, long long a1, long long b0, long long b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

// A length between LO and HI; HI wins when the two cross (a work area smaller
// than the window's minimum).
long long between(long long v, long long lo, long long hi) {
  // Lowering LO to HI first is what lets HI win: with v 100, lo 200 and hi 150 this is max(100,
  // 150) = 150.
  return std::max(std::min(v, hi), std::min(lo, hi));
}

core::rect make(long long left, long long top, long long w, long long h) {
  return core::rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + w),
                    static_cast<int>(top + h)};
}

}  // namespace

core::rect rect_at(long long left, long long top, long long width, long long height) {
  const auto edge = [](long long v) {
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
  };
  // The far edges are summed before clamping, so a place near INT_MAX yields a narrower rect
  // instead of one whose right edge wraps to a negative number.
  return core::rect{edge(left), edge(top), edge(left + width), edge(top + height)};
}

int scaled_to_dpi(int px, int dpi) {
  if (dpi <= 0) dpi = BASE_DPI;
  // Adding half of BASE_DPI rounds to nearest for positive sizes: 5 px at 144 is (720 + 48) / 96 =
  // 8.
  const long long v = (static_cast<long long>(px) * dpi + BASE_DPI / 2) / BASE_DPI;
  return static_cast<int>(std::min<long long>(INT_MAX, std::max<long long>(INT_MIN, v)));
}

core::rect work_area_for(const core::rect& r, const std::vector<core::rect>& areas) {
  if (areas.empty()) return core::rect{};
  const auto overlap_of = [&](const core::rect& a) {
    return overlap(r.left, r.right, a.left, a.right) * overlap(r.top, r.bottom, a.top, a.bottom);
  };
  const auto gap_of = [&](const core::rect& a) {
    return gap(r.left, r.right, a.left, a.right) + gap(r.top, r.bottom, a.top, a.bottom);
  };
  const core::rect* best = &areas.front();
  long long best_overlap = overlap_of(*best), best_gap = gap_of(*best);
  for (const core::rect& a : areas) {
    const long long o = overlap_of(a), g = gap_of(a);
    // Both comparisons are strict, so on a tie the earlier area stays. Distance counts only while
    // nothing overlaps yet; once an area does, only a larger overlap replaces it.
    if (o > best_overlap || (best_overlap == 0 && o == 0 && g < best_gap)) {
      best = &a;
      best_overlap = o;
      best_gap = g;
    }
  }
  return *best;
}

core::rect fit_window(const core::rect& r, extent min, const std::vector<core::rect>& areas) {
  const core::rect a = work_area_for(r, areas);
  const long long w = between(width_of(r), min.width, width_of(a));
  const long long h = between(height_of(r), min.height, height_of(a));
  // The inner min pulls the window back from the far edge and the outer max holds the near one:
  // 300 wide at 900 in an area from 0 to 1000 goes to 700.
  const long long left = std::max<long long>(a.left, std::min<long long>(r.left, a.right - w));
  const long long top = std::max<long long>(a.top, std::min<long long>(r.top, a.bottom - h));
  return make(left, top, w, h);
}

core::rect centred(extent size, extent min, const core::rect& area) {
  const long long w = between(size.width, min.width, width_of(area));
  const long long h = between(size.height, min.height, height_of(area));
  return make(area.left + (width_of(area) - w) / 2, area.top + (height_of(area) - h) / 2, w, h);
}

int fit_monitor_side(long long side) {
  return static_cast<int>(
      std::max<long long>(MONITOR_MIN_SIDE, std::min<long long>(MONITOR_MAX_SIDE, side)));
}

core::rect monitor_beside(const core::rect& window, int side, const core::rect& area) {
  const long long s = side;
  const auto inside = [&](long long left, long long top) {
    return left >= area.left && top >= area.top && left + s <= area.right && top + s <= area.bottom;
  };
  // Level with the window's top, or as near as the area lets it be.
  const long long level = between(window.top, area.top, area.bottom - s);
  const long long in_line = between(window.left, area.left, area.right - s);
  // The order is the preference, and the first place wholly inside wins. With side 100, window
  // right 1000 and area right 1100, the right-hand place would end at 1124, so the left is tried
  // next.
  const long long tries[4][2] = {{window.right + MONITOR_GAP, level},
                                 {window.left - MONITOR_GAP - s, level},
                                 {in_line, window.top - MONITOR_GAP - s},
                                 {in_line, window.bottom + MONITOR_GAP}};
  for (const auto& t : tries)
    if (inside(t[0], t[1])) return make(t[0], t[1], s, s);
  // No place fitted, so the monitor takes the area's top right corner; the max keeps its left edge
  // inside when the area is narrower than the side.
  return make(std::max<long long>(area.left, area.right - s), area.top, s, s);
}

}  // namespace desk
