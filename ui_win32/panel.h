// The main panel of Mervok.exe: dialog 256 inside the main window, with the
// five controls, their layout, colours, font and the user list's tooltip.
#pragma once

#include "core/global_var.h"
#include "ui_win32/main_window.h"

// Creates the panel as a child of the main window; false when the dialog
// cannot be made.
bool create_panel(main_window& w);
// The panel fills the main window's client area.
void fit_panel(main_window& w);
// The layout table from CtrlDist, then a size notice that places the controls.
void lay_out_panel(main_window& w, int ctrl_dist);
// Every apply: scroll bars, brushes, font, the input limit, a repaint.
void apply_panel_settings(main_window& w, const core::global_var& g);
void release_panel_font(main_window& w);
