// A desktop that records what the core asks of the window system.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "core/texts.h"

namespace test {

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

class fake_desktop : public core::desktop {
 public:
  fake_desktop() { core::set_ui(this); }
  ~fake_desktop() override { core::set_ui(nullptr); }

  bool post(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!accept_posts) return false;
    posts.push_back({msg, w, l});
    return true;
  }
  int message_box(const std::string& text, const std::string& caption, core::box_buttons b,
                  core::box_icon i) override {
    boxes.push_back({text, caption, b, i});
    return answer;
  }
  void list_insert(int index, const std::string& text) override {
    list.insert(list.begin() + index, text);
  }
  void list_delete(int index) override { list.erase(list.begin() + index); }
  void list_clear() override { list.clear(); }
  std::vector<int> list_selection() const override { return selection; }
  std::size_t view_length() const override { return view.size(); }
  void view_insert(std::size_t pos, const std::string& text) override { view.insert(pos, text); }
  void view_clear() override { view.clear(); }
  std::string input_text() const override { return input; }
  void input_set(const std::string& text) override { input = text; }
  void input_focus() override { focused = true; }
  void set_title(const std::string& text) override { title = text; }
  void set_tray_tip(const std::string& text) override { tray_tip = text; }
  void refresh_tray_tip() override { ++tray_refreshes; }
  void timer_start(int id, unsigned ms) override { timers.push_back({id, ms}); }
  void timer_stop(int id) override { stopped_timers.push_back(id); }

  std::mutex mu;
  bool accept_posts = true;
  std::vector<posted> posts;
  std::vector<box_call> boxes;
  int answer = core::BOX_OK;
  std::vector<std::string> list;
  std::vector<int> selection;
  std::string view, input, title, tray_tip;
  int tray_refreshes = 0;
  bool focused = false;
  struct timer { int id; unsigned ms; };
  std::vector<timer> timers;
  std::vector<int> stopped_timers;
};

}  // namespace test
