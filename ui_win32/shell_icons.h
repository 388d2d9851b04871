// The program's icons at the size the shell asks for: each .ico holds 16,
// 24, 32, 48 and 256 pixels, and LoadIcon alone would give every use the
// large size scaled down.
#pragma once

#include <windows.h>

enum class icon_size {
  small,  // title bars, the taskbar's small icons, the notification area
  large,  // Alt+Tab, the taskbar's large icons
};

// The icon resource ID at SIZE, as the system metrics give it now. Loaded
// once per process and kept until it ends, like the shared icons of LoadIcon;
// null when the resource is missing.
HICON shell_icon(HINSTANCE inst, int id, icon_size size);

// Sets a window's title-bar and Alt+Tab icons from the resource ID.
void set_window_icons(HWND hwnd, HINSTANCE inst, int id);
