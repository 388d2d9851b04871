// A desktop that records what the core asks of the window system.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/desktop.h"
#include "core/texts.h"

namespace test {

// Filled by position from message_box's arguments, so the field order must match the order there:
// text and caption are both strings, and swapping them would still compile.
struct box_call {
  std::string text, caption;
  core::box_buttons buttons;
  core::box_icon icon;
};

struct posted {
  unsigned msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

// Requests are recorded in public fields and queries answer from fields the test sets beforehand.
// The two sides are mostly not linked: input_focus sets focused but leaves has_focus alone, and
// window_minimise adds to calls without changing st.
class fake_desktop : public core::desktop {
 public:
  // With accept_posts false the post fails and leaves no entry in posts.
  bool post(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!accept_posts) return false;
    posts.push_back({msg, w, l});
    return true;
  }
  // Returns at once with the preset answer, the same for every box until the test changes it.
  int message_box(const std::string& text, const std::string& caption, core::box_buttons b,
                  core::box_icon i) override {
    boxes.push_back({text, caption, b, i});
    return answer;
  }
  // index must lie in 0..list.size(), where the size itself appends; there is no check, and -1
  // does not mean the end. The indices in selection are not shifted.
  void list_insert(int index, const std::string& text) override {
    list.insert(list.begin() + index, text);
  }
  // Unlike an insert, index must name an existing row, so list.size() is out of range.
  void list_delete(int index) override { list.erase(list.begin() + index); }
  void list_clear() override { list.clear(); }
  std::vector<int> list_selection() const override { return selection; }
  // The break goes between lines: "a" then "b" gives "a\r\nb". An empty first line leaves view
  // empty, so the next line gets no break either.
  void view_append(const std::string& line) override {
    view += view.empty() ? line : "\r\n" + line;
  }
  // The break is added even to an empty view, so prepending "a" there gives "a\r\n".
  void view_prepend(const std::string& line) override { view.insert(0, line + "\r\n"); }
  void view_clear() override { view.clear(); }
  std::string input_text() const override { return input; }
  void input_set(const std::string& text) override { input = text; }
  void input_focus() override { focused = true; }
  bool input_has_focus() const override { return has_focus; }
  void set_title(const std::string& text) override { title = text; }
  void set_tray_tip(const std::string& text) override {
    tray_tip = text;
    ++tray_tips;
  }
  // timers keeps every start, running just the latest for an id: starts (1, 500) and (1, 200)
  // leave two entries in timers and one in running, with 200. Nothing fires by itself.
  void timer_start(int id, unsigned ms) override {
    timers.push_back({id, ms});
    running[id] = {id, ms};
  }
  // Stopping an id that is not running is still recorded, and the erase then does nothing.
  void timer_stop(int id) override {
    stopped_timers.push_back(id);
    running.erase(id);
  }
  bool window_active() const override { return active; }
  core::window_state state() const override { return st; }
  void window_restore() override { calls.push_back("restore"); }
  void window_raise() override { calls.push_back("raise"); }
  void window_minimise() override { calls.push_back("minimise"); }
  void request_close() override { calls.push_back("close"); }
  core::rect window_rect() const override { return window; }
  core::rect desktop_rect() const override { return screen; }
  void open_dialog(core::dialog which) override { dialogs.push_back(which); }
  void desktop_notice(const std::string& sender, const std::string& text) override {
    notices.push_back({sender, text});
  }
  void tray_alert() override { ++tray_alerts; }
  void apply_window_settings(const core::global_var&, std::uint32_t changed, bool full) override {
    window_applies.push_back({changed, full});
  }
  void echo_delivered(std::uint32_t echo, const std::string& shown) override {
    delivered.push_back({echo, shown});
  }
  void net_check_report(const std::vector<std::string>& lines, bool done) override {
    check_reports.push_back({lines, done});
  }
  void offer_files(const core::file_offer& offer) override { offers.push_back(offer); }
  void offer_closed(std::uint32_t id) override { closed_offers.push_back(id); }
  void transfers_report(const std::vector<core::transfer_row>& rows) override {
    transfer_rows = rows;
    ++transfer_reports;
  }

  // Held only inside post, so a test reading posts while another thread may post has to lock it
  // itself.
  std::mutex mu;
  bool accept_posts = true;
  std::vector<posted> posts;
  std::vector<box_call> boxes;
  int answer = core::BOX_OK;
  std::vector<std::string> list;
  std::vector<int> selection;
  std::string view, input, title, tray_tip;
  int tray_tips = 0;
  // desktop_notice: (sender, text); tray_alert calls.
  std::vector<std::pair<std::string, std::string>> notices;
  int tray_alerts = 0;
  bool focused = false;
  bool has_focus = false;
  bool active = false;
  core::window_state st = core::window_state::normal;
  core::rect window, screen;
  std::vector<std::string> calls;
  std::vector<core::dialog> dialogs;
  struct window_apply {
    std::uint32_t changed;
    bool full;
  };
  std::vector<window_apply> window_applies;
  struct timer {
    int id;
    unsigned ms;
  };
  std::vector<timer> timers;
  std::vector<int> stopped_timers;
  // The timers started and not stopped since, by id.
  std::map<int, timer> running;
  struct delivered_echo {
    std::uint32_t echo;
    std::string shown;
  };
  std::vector<delivered_echo> delivered;
  struct check_report {
    std::vector<std::string> lines;
    bool done;
  };
  std::vector<check_report> check_reports;
  std::vector<core::file_offer> offers;
  std::vector<std::uint32_t> closed_offers;
  // The rows of the last transfers report.
  std::vector<core::transfer_row> transfer_rows;
  int transfer_reports = 0;
};

}  // namespace test
