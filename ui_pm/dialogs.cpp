#include "ui_pm/dialogs.h"

#include "ui_pm/main_window.h"

// The dialogs come with the preferences.
void open_dialog(main_window&, core::dialog) {}
