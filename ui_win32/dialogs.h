// The dialogs Mervok.exe opens from its commands: the preferences sheet,
// the user information and the peer listing.
#pragma once

#include "core/desktop.h"

struct main_window;

// Modal, owned by the main window; returns when the dialog is closed.
void open_dialog(main_window& w, core::dialog which);
