#include "ui_win32/dialogs.h"

#include "ui_win32/main_window.h"

// The dialogs come with the preferences.
void open_dialog(main_window&, core::dialog) {}
