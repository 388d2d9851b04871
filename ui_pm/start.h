// The program entry's steps between the command line and the event loop.
#pragma once

#include <memory>

#include "app/program.h"
#include "config/settings.h"
#include "core/desktop.h"
#include "core/global_var.h"
#include "ui_pm/main_window.h"
#include "ui_pm/qt_desktop.h"

// Loads the settings and shows the main window, attached to DESK, with the
// full apply posted to it. Null when the load failed; its error box has
// been shown.
std::unique_ptr<main_window> open_main_window(qt_desktop& desk, app::program& prog);

// Mends the record's window and activity-monitor place to what they will
// show: a saved place kept on a screen within sane sizes; without one, the
// window at its size for the screen's DPI in the middle of the primary work
// area and the monitor beside it. FILE tells which places the file held.
void place_on_screens(core::global_var& g, const config::settings_file& file);
