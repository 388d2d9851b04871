// Mervok.exe's windows of files: the transfers dialog (one, modeless,
// resizable), an offer dialog per offer (modeless), the choosers of "Send
// files..." and "Send folder..." and files dropped on the window.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/desktop.h"

struct main_window;

// Opens the transfers dialog, or brings the open one forward. False when
// it could not be made.
bool open_transfers_dialog(main_window& w);
// The rows as last reported, into the open dialog if any.
void show_transfers(main_window& w, const std::vector<core::transfer_row>& rows);

// A dialog for OFFER unless one is open for it already; false when it
// could not be made.
bool open_offer_dialog(main_window& w, const core::file_offer& offer);
// The offer ID was closed elsewhere: its dialog goes without an answer.
void close_offer_dialog(main_window& w, std::uint32_t id);

// "Send files..." (FOLDER false) or "Send folder...": the chooser, then the
// offer to the selected users.
void send_files(main_window& w, bool folder);
// Files dropped on the main window (WM_DROPFILES); the drop is released.
void drop_files(main_window& w, HDROP drop);

// The keys of a modeless dialog of files go to it. True when taken.
bool route_to_file_dialogs(main_window& w, MSG& msg);

// The buffer of GetOpenFileNameW with OFN_ALLOWMULTISELECT | OFN_EXPLORER:
// one full path, or a folder then names, each ended by NUL, NUL at the end.
std::vector<std::wstring> chosen_paths(const wchar_t* buffer);
