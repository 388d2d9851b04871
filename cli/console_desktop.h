// The console stands in for the window system: boxes go to standard error,
// lines of the message view to standard output, and a small event loop takes
// posted messages and timers on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/desktop.h"

namespace cli {

// The display form is UTF-8 in every build.
bool display_is_utf8();
// Display-form TEXT with its control characters made visible, for the
// terminal.
std::string terminal_text(const std::string& display);

struct message {
  unsigned msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

class console_desktop : public core::desktop {
 public:
  // As deep as a Windows message queue: a full queue refuses posts.
  static constexpr std::size_t queue_limit = 10000;

  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  // Errors print "Error: TEXT" on stderr and never wait; questions are
  // answered yes.
  int message_box(const std::string& text, const std::string& caption, core::box_buttons buttons,
                  core::box_icon icon) override;

  void list_insert(int index, const std::string& text) override;
  void list_delete(int index) override;
  void list_clear() override;
  // Nothing to select in: a line to some users goes to program::send.
  std::vector<int> list_selection() const override { return {}; }

  // Standard output has no top: each line is printed as it comes.
  void view_append(const std::string& line) override { print_line(line); }
  void view_prepend(const std::string& line) override { print_line(line); }
  void view_clear() override {}

  std::string input_text() const override { return input_; }
  void input_set(const std::string& text) override { input_ = text; }
  bool input_has_focus() const override { return true; }
  void input_focus() override {}

  void timer_start(int id, unsigned period_ms) override;
  void timer_stop(int id) override;

  // No window: what a window shows is nowhere here.
  void set_title(const std::string&) override {}
  void set_tray_tip(const std::string&) override {}
  bool window_active() const override { return false; }
  core::window_state state() const override { return core::window_state::normal; }
  void window_restore() override {}
  void window_raise() override {}
  void window_minimise() override {}
  // The program gives up (its port is taken): the loop ends. Window thread only.
  void request_close() override { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }
  core::rect window_rect() const override { return {}; }
  core::rect desktop_rect() const override { return {}; }
  void open_dialog(core::dialog) override {}
  void apply_window_settings(const core::global_var&, std::uint32_t, bool) override {}
  // A line printed cannot be marked; a failure prints a line of its own.
  void echo_delivered(std::uint32_t, const std::string&) override {}
  // The network check's report is printed once its answers are in.
  void net_check_report(const std::vector<std::string>& lines, bool done) override;
  // An offer prints with its files and how to answer it; it waits in
  // take_offer for a script that takes every offer.
  void offer_files(const core::file_offer& offer) override;
  // Each moving transfer prints a line a second; the rows are kept.
  void transfers_report(const std::vector<core::transfer_row>& rows) override;
  const std::vector<core::transfer_row>& transfer_rows() const { return rows_; }
  // The oldest offer not yet taken; false when there is none.
  bool take_offer(std::uint32_t& id);

  // Waits up to WAIT for a posted message or a due timer. Returns true with
  // MSG filled for a message, or with TIMER set (>= 0) for a timer tick.
  bool next(std::chrono::milliseconds wait, message& msg, int& timer);

 private:
  static void print_line(const std::string& line);

  using clock = std::chrono::steady_clock;
  struct timer_entry {
    std::chrono::milliseconds period;
    clock::time_point due;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<message> queue_;
  std::map<int, timer_entry> timers_;
  std::vector<std::string> list_;
  std::string input_;
  bool close_requested_ = false;
  std::vector<core::transfer_row> rows_;
  std::deque<std::uint32_t> offers_;
  // When each transfer last printed its progress.
  std::map<std::uint32_t, clock::time_point> printed_;
};

// "file 1: big.iso to anna: 512.0 MB of 1.0 GB, 110.2 MB/s, 5 s left", or
// with the state where nothing moves.
std::string transfer_line(const core::transfer_row& r);
// The lines of an offer: who, what, the files (at most MAX), how to answer.
std::string offer_text(const core::file_offer& o, std::size_t max = 10);

}  // namespace cli
