// Mervok.exe's history search (Ctrl+F): one modeless dialog beside the chat
// with the fields, Find, the results with their times and the lines around
// the chosen one.
#pragma once

#include <windows.h>

#include <functional>

#include "desktop/history_search.h"
#include "history/history.h"

struct main_window;

// Opens the search owned by OWNER, or brings the open one (*SLOT) forward.
// STORE is asked at every Find: history can be turned on and off while it
// is open (null: off). *SLOT holds the dialog while it is open. Null when
// it could not be made.
HWND open_history_dialog(HINSTANCE inst, HWND owner, std::function<hist::store*()> store,
                         HWND* slot, const desk::time_zone& zone = desk::system_zone());
// The same for the main window, on its program's history.
bool open_history_dialog(main_window& w);

// Keys meant for the open search go to it. True when taken.
bool route_to_history_dialog(HWND dlg, MSG& msg);
