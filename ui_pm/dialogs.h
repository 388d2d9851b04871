// The dialogs mervok2 opens from its commands: the preferences notebook (at
// its first page or at "About"), the user information and the peer listing.
#pragma once

#include "core/desktop.h"

class QDialog;
class QWidget;
class main_window;

namespace app {
class program;
}

// Shows the dialog WHICH over OWNER, modal to the whole program (the
// transfers window is not modal), and returns
// it at once; the window's event loop runs it, and it deletes itself when
// closed. A dialog of that kind already open is raised instead.
QDialog* show_dialog(app::program& prog, core::dialog which, QWidget* owner);

// The same over the main window.
void open_dialog(main_window& w, core::dialog which);
