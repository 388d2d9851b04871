// Numbers shared by every build: internal messages, commands, controls,
// timers and resources.
#pragma once

namespace core {

// Internal messages, as offsets from the window system's first user message.
enum : unsigned {
  WM_APPLYSETTINGS_OFFSET = 100,
  WM_USERID_OFFSET = 101,
  WM_USERMSG_OFFSET = 102,
  WM_USERTOMSG_OFFSET = 103,
  WM_RESTOREMAIN_OFFSET = 104,
  WM_MONITORALERT_OFFSET = 105,
  WM_MONITORACTIVATE_OFFSET = 106,
  WM_MONITORSTATUS_OFFSET = 107,
  WM_HISTORY_OFFSET = 108,
  WM_TRAYICON_OFFSET = 109,
};

// The Win32 numbering (WM_USER = 1024); other builds add the same offsets to
// their own first user message.
constexpr unsigned WM_USER_BASE = 1024;
enum : unsigned {
  WM_APPLYSETTINGS = WM_USER_BASE + WM_APPLYSETTINGS_OFFSET,
  WM_USERID = WM_USER_BASE + WM_USERID_OFFSET,
  WM_USERMSG = WM_USER_BASE + WM_USERMSG_OFFSET,
  WM_USERTOMSG = WM_USER_BASE + WM_USERTOMSG_OFFSET,
  WM_RESTOREMAIN = WM_USER_BASE + WM_RESTOREMAIN_OFFSET,
  WM_MONITORALERT = WM_USER_BASE + WM_MONITORALERT_OFFSET,
  WM_MONITORACTIVATE = WM_USER_BASE + WM_MONITORACTIVATE_OFFSET,
  WM_MONITORSTATUS = WM_USER_BASE + WM_MONITORSTATUS_OFFSET,
  WM_HISTORY = WM_USER_BASE + WM_HISTORY_OFFSET,
  WM_TRAYICON = WM_USER_BASE + WM_TRAYICON_OFFSET,
};

// Commands: menus, accelerators and buttons.
enum : int {
  CMD_SEND_ALL = 258,
  CMD_SEND_SELECTED = 259,
  CMD_REFRESH = 301,
  CMD_CLEAR = 302,
  CMD_PREFERENCES = 303,
  CMD_USER_INFO = 304,
  CMD_PEER_LISTING = 305,
  CMD_ABOUT = 306,
  CMD_SHOW_WINDOW = 311,
  CMD_STATUS_ONLINE = 312,
  CMD_STATUS_AWAY = 313,
  CMD_STATUS_DND = 314,
  CMD_EXIT = 315,
  CMD_USE_NAME1 = 321,
  CMD_USE_NAME2 = 322,
  CMD_ESC = 330,
};

// Controls of the main panel.
enum : int {
  IDC_INPUT = 257,
  IDC_SEND_ALL = 258,
  IDC_SEND_SELECTED = 259,
  IDC_USERS = 260,
  IDC_MESSAGES = 261,
};

// Timers of the main window.
enum : int {
  TIMER_DISCOVERY = 1000,
  TIMER_TRAY_BLINK = 1001,
};

// Resources.
enum : int {
  IDD_MAIN_PANEL = 256,
  IDD_USER_INFO = 280,
  IDD_PEER_LISTING = 290,
  IDD_PREFS_FIRST = 1000,
  IDD_PREFS_LAST = 1080,
  IDD_NOTEBOOK = 900,
  IDD_COLOUR_CHOOSER = 910,
  IDI_ONLINE = 500,
  IDI_AWAY = 501,
  IDI_DND = 502,
  IDI_NEW_MESSAGE = 503,
  IDI_DIALOG_FIRST = 504,
  IDI_DIALOG_LAST = 506,
};

// Own status numbers.
enum : short { STATUS_ONLINE = 0, STATUS_AWAY = 1, STATUS_DND = 2 };

// Stack size of the worker threads. The odd number is deliberate: it is
// what the Windows build passes to CreateThread, where it is only the
// initial commit and the stack still grows to the image's reserve (1 MB).
// POSIX threads cannot grow, so they get at least that reserve instead.
constexpr unsigned WORKER_STACK_SIZE = 32678;

// Longest typed message, in characters.
constexpr int INPUT_LIMIT = 512;

}  // namespace core
