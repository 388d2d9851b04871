// The property sheet "Properties": nine pages over the shared preferences
// model. The pages hold no rules of their own; they show the model and
// tell it every action.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct main_window;

struct prefs_sheet_hooks {
  // Opens the about page's address; empty: the desktop's handler for it.
  std::function<void(HWND page, const std::string& address)> open_link;
};

// Runs the sheet modally over the main window at page START (0 .. 8). On
// OK the shown pages go into the working copy and the changed groups are
// applied; Cancel, Esc and the close box leave everything. True on OK.
bool run_preferences_sheet(main_window& w, int start, const prefs_sheet_hooks& hooks = {});
