// "Network check": the report of app::net_check in a dialog that can be
// resized, updated while answers arrive, with "Check again" and "Close".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct main_window;

// Modal, owned by the main window; returns when the dialog is closed.
// False when it could not be made.
bool run_net_check_dialog(main_window& w);

// A new state of the report for the dialog DLG (null: none open).
void show_net_check_report(HWND dlg, const std::vector<std::string>& lines);
