/* Numbers shared by every build: internal messages, commands, controls,
   timers and resources. Plain #defines so that the resource compiler reads
   the same header as the C++ code. */
#pragma once

/* Internal messages: offsets 100..109 from the window system's first user
   message. The numbers are Win32's (WM_USER = 1024); the other builds use
   the same ones for their own queues. */
#define WM_USER_BASE 1024
#define WM_APPLYSETTINGS (WM_USER_BASE + 100)
#define WM_USERID (WM_USER_BASE + 101)
#define WM_USERMSG (WM_USER_BASE + 102)
#define WM_USERTOMSG (WM_USER_BASE + 103)
#define WM_RESTOREMAIN (WM_USER_BASE + 104)
#define WM_MONITORALERT (WM_USER_BASE + 105)
#define WM_MONITORACTIVATE (WM_USER_BASE + 106)
#define WM_MONITORSTATUS (WM_USER_BASE + 107)
#define WM_HISTORY (WM_USER_BASE + 108)
#define WM_TRAYICON (WM_USER_BASE + 109)
/* The file transfers have events or progress to show. */
#define WM_TRANSFER (WM_USER_BASE + 110)

/* Commands: menus, accelerators and buttons. */
#define CMD_SEND_ALL 258
#define CMD_SEND_SELECTED 259
#define CMD_REFRESH 301
#define CMD_CLEAR 302
#define CMD_PREFERENCES 303
#define CMD_USER_INFO 304
#define CMD_PEER_LISTING 305
#define CMD_ABOUT 306
#define CMD_NET_CHECK 307
/* Files: choose files or a folder to offer the selected users; the transfers window. */
#define CMD_SEND_FILES 308
#define CMD_SEND_FOLDER 309
#define CMD_TRANSFERS 310
#define CMD_SHOW_WINDOW 311
#define CMD_STATUS_ONLINE 312
#define CMD_STATUS_AWAY 313
#define CMD_STATUS_DND 314
#define CMD_EXIT 315
/* Ctrl+F: the search of the conversation's history. */
#define CMD_FIND 316
/* 317 .. 319: the tray icon and the desktop notifications. */
#define CMD_USE_NAME1 321
#define CMD_USE_NAME2 322
#define CMD_ESC 330
/* The "Change username" submenu's "fake" item, until the first apply. */
#define CMD_NAMES_PLACEHOLDER 1000

/* Controls of the main panel; the two buttons carry their commands' numbers. */
#define IDC_INPUT 257
#define IDC_SEND_ALL 258
#define IDC_SEND_SELECTED 259
#define IDC_USERS 260
#define IDC_MESSAGES 261

/* Timers of the main window. */
#define TIMER_DISCOVERY 1000
#define TIMER_TRAY_BLINK 1001
#define TIMER_ANNOUNCE 1002
/* Mervok.exe: the message view takes the lines gathered since its last flush. */
#define TIMER_VIEW_FLUSH 1003
/* Received datagrams beyond one batch wait for the input the window has. */
#define TIMER_RECEIVED 1004
/* Mervok.exe: the user list is drawn again and the tray's tip written. */
#define TIMER_WINDOW_SETTLE 1005
/* Lines sent to peers that acknowledge them: the next repeat or give-up is due. */
#define TIMER_DELIVERY 1006
/* The ephemeral keys: a new pair when the current one is old, old secrets wiped. */
#define TIMER_KEYS 1007
/* Reads the machine's networks again. */
#define TIMER_NETWORKS 1008
/* The network check's answers are in, or its deadline has passed. */
#define TIMER_NET_CHECK 1009
/* The transfers window follows the progress while something moves. */
#define TIMER_TRANSFERS 1010

/* Resources. */
#define IDD_MAIN_PANEL 256
#define IDD_USER_INFO 280
#define IDD_PEER_LISTING 290
#define IDD_NET_CHECK 295
#define IDD_TRANSFERS 262
#define IDD_HISTORY 240
#define IDD_FILE_OFFER 270
#define IDD_NOTEBOOK 900
#define IDD_COLOUR_CHOOSER 910
#define IDD_PREFS_FIRST 1000
#define IDD_PREFS_LAST 1080

/* Controls of the user information dialog and of the peer listing. */
#define IDC_INFO_NAMES 281
#define IDC_INFO_STATUS 282
#define IDC_INFO_ADDRESS 283
#define IDC_INFO_OS 284
#define IDC_INFO_INFO 285
#define IDC_INFO_CLIENT 286
#define IDC_INFO_KEY 287
#define IDC_INFO_ACCEPT_KEY 288
#define IDC_LISTING_TEXT 291
/* The network check: its report, and the button that runs it again. */
#define IDC_CHECK_TEXT 296
#define IDC_CHECK_AGAIN 297
/* The transfers window: its list and buttons. */
#define IDC_TRANSFER_LIST 263
#define IDC_TRANSFER_CANCEL 264
#define IDC_TRANSFER_RESUME 265
#define IDC_TRANSFER_OPEN 266
#define IDC_TRANSFER_CLEAR 267
/* The offer dialog: what is offered, where it goes, and the answers. */
#define IDC_OFFER_TEXT 271
#define IDC_OFFER_FILES 272
#define IDC_OFFER_FOLDER 273
#define IDC_OFFER_BROWSE 274
#define IDC_OFFER_ACCEPT 275
#define IDC_OFFER_DECLINE 276
/* The history search: the fields with their labels, Find, the results, the
   lines around the chosen one and the line that says what was found. */
#define IDC_FIND_TEXT 241
#define IDC_FIND_SENDER 242
#define IDC_FIND_FROM 243
#define IDC_FIND_TO 244
#define IDC_FIND_GO 245
#define IDC_FIND_RESULTS 246
#define IDC_FIND_AROUND 247
#define IDC_FIND_STATUS 248
#define IDC_FIND_TEXT_LABEL 249
#define IDC_FIND_SENDER_LABEL 250
#define IDC_FIND_FROM_LABEL 251
#define IDC_FIND_TO_LABEL 252
#define IDC_FIND_AROUND_LABEL 253
#define IDC_FIND_RESULTS_LABEL 254

/* The preferences' pages, one dialog each, 1000 .. 1080 in tab order. */
#define IDD_PREFS_MAIN 1000
#define IDD_PREFS_MAIN2 1010
#define IDD_PREFS_MAIN3 1020
#define IDD_PREFS_NETWORK 1030
#define IDD_PREFS_PROXY 1040
#define IDD_PREFS_IGNORE 1050
#define IDD_PREFS_SOUND 1060
#define IDD_PREFS_COLOUR 1070
#define IDD_PREFS_ABOUT 1080

/* Controls of the preferences' pages: page 1000 + 10 n holds 1001 + 10 n on,
   in tab order; Mervok.exe's spin controls follow their number fields. */
#define IDC_PREFS_SAVE_PLACE 1001
#define IDC_PREFS_CTRL_DIST 1002
#define IDC_PREFS_CTRL_DIST_SPIN 1003
#define IDC_PREFS_USER_NAME 1004
#define IDC_PREFS_USER_NAME2 1005
#define IDC_PREFS_USER_INFO 1006
#define IDC_PREFS_SHOW_MENU 1007

#define IDC_PREFS_CLEAR_INPUT 1011
#define IDC_PREFS_ON_TOP 1012
#define IDC_PREFS_SCROLL_BAR 1013
#define IDC_PREFS_CONFIRM_QUIT 1014
#define IDC_PREFS_EVERLASTING 1015
#define IDC_PREFS_ESC_MINIMIZES 1016
/* The desktop around the window: notifications (both), mervok2's tray icon. */
#define IDC_PREFS_NOTIFICATIONS 1017
#define IDC_PREFS_TRAY_ICON 1018

#define IDC_PREFS_TIME_FORMAT 1021
#define IDC_PREFS_POP_UP 1022
#define IDC_PREFS_ENABLE_LOG 1023
#define IDC_PREFS_LOG_FILE 1024
#define IDC_PREFS_ENABLE_MONITOR 1025
/* Mervok.exe: the disabled "System tray" list; mervok2: the monitor's size. */
#define IDC_PREFS_MONITOR 1026
/* The history: kept or not, and for how many days (0: always). */
#define IDC_PREFS_KEEP_HISTORY 1027
#define IDC_PREFS_HISTORY_DAYS 1028
#define IDC_PREFS_HISTORY_DAYS_SPIN 1029

#define IDC_PREFS_INTERVAL 1031
#define IDC_PREFS_INTERVAL_SPIN 1032
#define IDC_PREFS_HOST 1033
#define IDC_PREFS_HOSTS 1034
#define IDC_PREFS_HOST_ADD 1035
#define IDC_PREFS_HOST_CHANGE 1036
#define IDC_PREFS_HOST_DEL 1037
#define IDC_PREFS_ENCRYPTION 1038

#define IDC_PREFS_ENABLE_PROXY 1041
#define IDC_PREFS_PROXY_HOST 1042
#define IDC_PREFS_PROXY_PORT 1043
#define IDC_PREFS_PROXY_PORT_SPIN 1044
#define IDC_PREFS_PROXY_USER 1045
#define IDC_PREFS_PROXY_PASSWORD 1046

#define IDC_PREFS_ENABLE_IGNORE 1051
#define IDC_PREFS_IGNORE_HOST 1052
#define IDC_PREFS_IGNORE_HOSTS 1053
#define IDC_PREFS_IGNORE_ADD 1054
#define IDC_PREFS_IGNORE_CHANGE 1055
#define IDC_PREFS_IGNORE_DEL 1056

#define IDC_PREFS_SOUND_DEVICE 1061
#define IDC_PREFS_PLAY_SOUND 1062
#define IDC_PREFS_WAVE_FILE 1063
#define IDC_PREFS_BEEP_FREQ 1064
#define IDC_PREFS_BEEP_FREQ_SPIN 1065
#define IDC_PREFS_BEEP_TIME 1066
#define IDC_PREFS_BEEP_TIME_SPIN 1067

#define IDC_PREFS_SYSTEM_COLOURS 1071
#define IDC_PREFS_WINDOW_COLOUR 1072
#define IDC_PREFS_COLOURS 1073
#define IDC_PREFS_SAMPLE 1074
#define IDC_PREFS_COLOUR_CHANGE 1075

#define IDC_PREFS_VERSION 1081
#define IDC_PREFS_LINK 1082
#define IDC_PREFS_COMPILED 1083
/* Mervok.exe's own: the about lines that have no number in the model. */
#define IDC_PREFS_ABOUT_BUILD 1084
#define IDC_PREFS_ABOUT_THANKS 1085
#define IDC_PREFS_ABOUT_RIGHTS 1086
#define IDC_PREFS_ABOUT_MAIL 1087

#define IDI_ONLINE 500
#define IDI_AWAY 501
#define IDI_DND 502
#define IDI_NEW_MESSAGE 503
#define IDI_PEER_LISTING 504
#define IDI_USER_INFO 505
#define IDI_PREFERENCES 506

#ifndef RC_INVOKED
namespace core {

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
#endif
