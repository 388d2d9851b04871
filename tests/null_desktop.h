// A desktop whose windows do nothing, for benchmarks and fuzz targets that
// time or drive the program alone. Boxes are answered OK, posts refused.
#pragma once

#include "core/desktop.h"

namespace test {

// Nothing is stored here, so what goes in never comes back out: after input_set the text from
// input_text is still empty, and rows given to list_insert never show up in list_selection. Code
// that needs such a round trip can't be driven with this class.
class null_desktop : public core::desktop {
 public:
  bool post(unsigned, std::uintptr_t, std::intptr_t) override { return false; }
  int message_box(const std::string&, const std::string&, core::box_buttons,
                  core::box_icon) override {
    // The button set is ignored, so a question offering other choices gets BOX_OK as well.
    return core::BOX_OK;
  }
  void list_insert(int, const std::string&) override {}
  void list_delete(int) override {}
  void list_clear() override {}
  std::vector<int> list_selection() const override { return {}; }
  void view_append(const std::string&) override {}
  void view_prepend(const std::string&) override {}
  void view_clear() override {}
  std::string input_text() const override { return {}; }
  void input_set(const std::string&) override {}
  void input_focus() override {}
  bool input_has_focus() const override { return false; }
  void set_title(const std::string&) override {}
  void set_tray_tip(const std::string&) override {}
  // No timer is ever armed, so work that waits for a tick must be called directly by the benchmark
  // or fuzz target.
  void timer_start(int, unsigned) override {}
  void timer_stop(int) override {}
  bool window_active() const override { return false; }
  core::window_state state() const override { return core::window_state::normal; }
  void window_restore() override {}
  void window_raise() override {}
  void window_minimise() override {}
  void request_close() override {}
  core::rect window_rect() const override { return {}; }
  core::rect desktop_rect() const override { return {}; }
  void open_dialog(core::dialog) override {}
  void apply_window_settings(const core::global_var&, std::uint32_t, bool) override {}
  void echo_delivered(std::uint32_t, const std::string&) override {}
};

}  // namespace test
