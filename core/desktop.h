// What the program needs from the window system. Each front end implements
// it (Win32, Qt, console); the tests use a recording fake. Texts passed in and
// out are in the display form (see plat::oem_to_display).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/global_var.h"

namespace core {

struct rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

enum class box_buttons { ok, yes_no };
enum class box_icon { error, question, information };
// Button results, numbered as the Windows message box numbers them.
enum : int { BOX_OK = 1, BOX_YES = 6, BOX_NO = 7 };

enum class window_state { normal, minimised, maximised };

// The dialogs a command opens; each front end has its own.
enum class dialog { preferences, about, user_info, error_log, net_check, transfers };

// Where the numbered texts of failures go: a modal box on the desktops,
// standard error in the console peer, a record in the tests. The lower
// layers report through this and know nothing else of the window.
class reporter {
 public:
  virtual ~reporter() = default;
  // Modal boxes with no owner window.
  virtual int message_box(const std::string& text, const std::string& caption, box_buttons buttons,
                          box_icon icon) = 0;
};

// A file offer that waits for the user's answer (display form).
struct file_offer {
  std::uint32_t id = 0;      // the transfer's number
  std::string sender;        // the user's name as the list shows it
  std::string address;       // "10.0.0.2"
  std::string key_state;     // what the known keys say of the sender's key
  bool key_trusted = false;  // its key is the one first seen for it
  struct file {
    std::string name;  // relative, '/' between folders
    std::uint64_t size = 0;
  };
  std::vector<file> files;  // files only; the folders show in their names
  std::uint64_t total = 0;
  std::string folder;  // where it goes unless the user chooses another
  long long expires_in_ms = 0;
};

// One row of the transfers window (display form).
struct transfer_row {
  std::uint32_t id = 0;
  bool outgoing = false;
  std::string peer;   // the other user's name
  std::string name;   // the file moving now, else what was offered
  std::string state;  // "Waiting", "12.0 MB/s", "Done", "Failed: the disk is full"...
  std::uint64_t total = 0, done = 0;
  double bytes_per_second = 0;
  long long seconds_left = -1;  // -1: not known
  int files = 0, files_done = 0;
  bool can_cancel = false;
  bool can_resume = false;
  std::string folder;  // received: where it is
};

class desktop : public reporter {
 public:
  // From any thread: queue MSG for the main window's thread, handled in
  // posting order. False when the queue refused it; the caller then still
  // owns whatever the parameters point to.
  virtual bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) = 0;

  // The user list, index for index with the peer list.
  virtual void list_insert(int index, const std::string& text) = 0;
  virtual void list_delete(int index) = 0;
  virtual void list_clear() = 0;
  virtual std::vector<int> list_selection() const = 0;

  // The message view holds its lines joined by "\r\n". LINE (itself one or
  // more lines joined so) goes in below the last line, after a line break
  // unless the view is empty; or above the first, followed by a line break.
  virtual void view_append(const std::string& line) = 0;
  virtual void view_prepend(const std::string& line) = 0;
  virtual void view_clear() = 0;

  // The input line.
  virtual std::string input_text() const = 0;
  virtual void input_set(const std::string& text) = 0;
  virtual void input_focus() = 0;
  virtual bool input_has_focus() const = 0;

  // The main window.
  virtual void set_title(const std::string& text) = 0;
  virtual void set_tray_tip(const std::string& text) = 0;
  // Periodic timers by id; starting an id again restarts it.
  virtual void timer_start(int id, unsigned period_ms) = 0;
  virtual void timer_stop(int id) = 0;
  virtual bool window_active() const = 0;
  virtual window_state state() const = 0;
  virtual void window_restore() = 0;
  virtual void window_raise() = 0;
  virtual void window_minimise() = 0;
  // Asks the main window to close later, as its close button does; the quit
  // rules run when the request arrives.
  virtual void request_close() = 0;
  // Screen rectangles of the main window and of the primary desktop.
  virtual rect window_rect() const = 0;
  virtual rect desktop_rect() const = 0;
  virtual void open_dialog(dialog which) = 0;

  // What the window shows of the settings: scroll bars, the user-name menu
  // (CHANGE_USERNAMES), the menu bar (CHANGE_SHOWMENU), the panel's layout
  // (CHANGE_CTRLDIST), colours and font, the input limit, the tray icon
  // (CHANGE_MONITOR). FULL: everything, as at start-up; otherwise the parts
  // named in CHANGED and those that are redone on every apply.
  virtual void apply_window_settings(const global_var& g, std::uint32_t changed, bool full) = 0;
  // Before the settings are saved at a granted close: colours and font that
  // the user gave the window outside the preferences go back into G. Only a
  // desktop that lets them be changed so has anything to do.
  virtual void read_back_window_settings(global_var& /*g*/) {}
  // Every peer that acknowledges lines has acknowledged the line sent as
  // echo number ECHO (the program's echo lines counted from 1; SHOWN is that
  // line as the view got it). A front end may mark it.
  virtual void echo_delivered(std::uint32_t /*echo*/, const std::string& /*shown*/) {}
  // The network check's report has changed: its LINES (display form);
  // DONE once its answers are in. An open network check dialog shows it.
  virtual void net_check_report(const std::vector<std::string>& /*lines*/, bool /*done*/) {}
  // A peer offers files: the desktops open the offer dialog (not modal; one
  // per offer), which answers through program::accept_offer or
  // decline_offer. The console prints it with /accept and /decline.
  virtual void offer_files(const file_offer& /*offer*/) {}
  // The offer ID was answered elsewhere, withdrawn or expired: its dialog goes.
  virtual void offer_closed(std::uint32_t /*id*/) {}
  // The transfers as they stand now; an open transfers window shows them.
  virtual void transfers_report(const std::vector<transfer_row>& /*rows*/) {}
  // A chat line arrived that the user should hear of outside the window
  // (conv::attention::notice): the desktop's notification service, or a
  // balloon from the tray icon where one exists. SENDER and TEXT in the
  // display form. A service that is missing or fails costs nothing.
  virtual void desktop_notice(const std::string& /*sender*/, const std::string& /*text*/) {}
  // mervok2's tray icon shows the new-message picture until the window is
  // next activated.
  virtual void tray_alert() {}
};

}  // namespace core
