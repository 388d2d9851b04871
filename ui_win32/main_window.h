// The main window of Mervok.exe and its panel: the one top-level window with
// its menu, tray icon and the five controls of the chat. Commands, close
// requests, posted messages and timers go to the program; the window-
// independent rules come from app/.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "desktop/panel_layout.h"
#include "desktop/transfers.h"

class win32_desktop;

// The panel's own state, kept on the panel (DWLP_USER).
struct panel_state {
  HWND hwnd = nullptr;
  HWND tooltip = nullptr;
  HWND view = nullptr;       // the message view, 261
  bool view_scrolls = true;  // made with a vertical scroll bar
  std::wstring tip;          // the tooltip's text, kept until it asks again
  std::wstring input_kept;   // the input line's text within its limit
  desk::panel_layout_table layout{};
  desk::control_sizes sizes{};
  desk::control_sizes defined{};  // the sizes of the definition, in pixels
  bool laid_out = false;
  int ctrl_dist = 0;  // of the layout in use
  // Panel and buttons, user list, message view, input line.
  std::array<HBRUSH, 4> brushes{};
  HFONT font = nullptr;
};

// Kept on the main window (GWLP_USERDATA), handed over at creation.
struct main_window {
  HWND hwnd = nullptr;
  app::program* prog = nullptr;
  win32_desktop* desk = nullptr;
  HINSTANCE inst = nullptr;

  HMENU menu = nullptr;
  HACCEL accelerators = nullptr;
  std::array<HICON, 4> icons{};  // Online, Away, DND, new message
  panel_state panel;
  HWND saved_focus = nullptr;
  bool active = false;  // the active window, as WM_ACTIVATE said last
  // An accelerator took a key pressed with Alt: the release of Alt that
  // follows is not the menu key.
  bool alt_key_taken = false;

  // The network check dialog while it is open.
  HWND net_check_dialog = nullptr;
  // The history search while it is open.
  HWND history_dialog = nullptr;
  // The windows of files while they are open, and the transfers as last
  // reported.
  HWND transfers_dialog = nullptr;
  std::map<std::uint32_t, HWND> offer_dialogs;
  std::vector<core::transfer_row> transfers;
  // What they ask for goes to the program, unless a test put its own here.
  std::unique_ptr<desk::program_actions> own_actions;
  desk::file_actions* actions = nullptr;
  // The choosers of "Send files..." and "Send folder..."; empty: the
  // system's. No paths: cancelled.
  std::function<std::vector<std::wstring>(HWND owner, bool folder)> choose_files;

  bool tray_shown = false;
  UINT taskbar_created = 0;
  bool blink_phase = false;
};

LRESULT CALLBACK MervokWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK MervokDlgProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Start-up after the settings are loaded: resources, window class, the main
// window and its panel, shown in the saved state; WM_APPLYSETTINGS is posted.
// False after text 4 (no window): the program ends.
bool open_main_window(main_window& w, HINSTANCE inst, win32_desktop& desk, app::program& prog);

// The event loop's redirections for one message, before it is translated
// and dispatched: accelerators, keys typed into the view, Up and Down
// released in the input line, a right press in the user list, dialog
// navigation. True when the message is done with.
bool route_message(main_window& w, MSG& msg);

// Runs until the quit message; returns its code.
int run_event_loop(main_window& w);

// What the apply step and the program ask of the main window.
void rebuild_user_names(main_window& w);
void show_menu_bar(main_window& w);
// Removes the tray icon, then puts it up again when EnableMonitor is set.
void install_tray_icon(main_window& w);
// The index in main_window::icons of STATUS's tray icon.
int status_icon(short status);
// A null icon shows an empty image.
void set_tray_icon(main_window& w, HICON icon);
void set_tray_tip(main_window& w, const std::string& tip);
// A balloon from the tray icon with TITLE (the sender) and TEXT, silent:
// the program plays its own sound. Nothing without the icon. A click on it
// restores the window.
void show_balloon(main_window& w, const std::string& title, const std::string& text);
// TIP as the tray's field holds it: cut to what fits before the
// terminator, never inside a surrogate pair.
std::wstring tray_tip_text(const std::string& tip);

// The panel's controls.
inline HWND control(const main_window& w, int id) { return GetDlgItem(w.panel.hwnd, id); }
