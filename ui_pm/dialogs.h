// The dialogs mervok2 opens from its commands: the preferences notebook,
// the user information and the peer listing.
#pragma once

#include "core/desktop.h"

class main_window;

// Modal over the main window; returns when the dialog is closed.
void open_dialog(main_window& w, core::dialog which);
