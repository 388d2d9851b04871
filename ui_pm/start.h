// The program entry's steps between the command line and the event loop.
#pragma once

#include <memory>

#include "app/program.h"
#include "ui_pm/main_window.h"
#include "ui_pm/qt_desktop.h"

// Loads the settings and shows the main window, attached to DESK, with the
// full apply posted to it. Null when the load failed; its error box has
// been shown.
std::unique_ptr<main_window> open_main_window(qt_desktop& desk, app::program& prog);
