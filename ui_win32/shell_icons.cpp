#include "ui_win32/shell_icons.h"

#include <map>
#include <mutex>
#include <tuple>

HICON shell_icon(HINSTANCE inst, int id, icon_size size) {
  const bool small = size == icon_size::small;
  const int cx = GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON);
  const int cy = GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON);
  // Not LR_SHARED: the shared cache hands back the first size loaded of a
  // resource whatever size is asked later.
  static std::mutex lock;
  static std::map<std::tuple<HINSTANCE, int, int, int>, HICON> loaded;
  std::lock_guard<std::mutex> hold(lock);
  HICON& icon = loaded[{inst, id, cx, cy}];
  if (!icon)
    icon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, 0));
  return icon;
}

void set_window_icons(HWND hwnd, HINSTANCE inst, int id) {
  SendMessageW(hwnd, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(shell_icon(inst, id, icon_size::large)));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(shell_icon(inst, id, icon_size::small)));
}
