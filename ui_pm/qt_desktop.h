// The program's window-system interface on Qt.
#pragma once

#include "core/desktop.h"

class main_window;

class qt_desktop : public core::desktop {
 public:
  // Posts go to MAIN from then on; before, they are refused.
  void attach(main_window* main) { main_ = main; }

  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  int message_box(const std::string& text, const std::string& caption, core::box_buttons buttons,
                  core::box_icon icon) override;

  void list_insert(int index, const std::string& text) override;
  void list_delete(int index) override;
  void list_clear() override;
  std::vector<int> list_selection() const override;
  void view_append(const std::string& line) override;
  void view_prepend(const std::string& line) override;
  void view_clear() override;
  // The echo line gets the delivered mark (see main_window::mark_delivered).
  void echo_delivered(std::uint32_t echo, const std::string& shown) override;
  std::string input_text() const override;
  void input_set(const std::string& text) override;
  void input_focus() override;
  bool input_has_focus() const override;
  // The tray icon beside the activity monitor, and the notification service.
  void set_tray_tip(const std::string& text) override;
  void tray_alert() override;
  void desktop_notice(const std::string& sender, const std::string& text) override;
  void open_dialog(core::dialog which) override;
  // To the open network check dialog, if any.
  void net_check_report(const std::vector<std::string>& lines, bool done) override;
  // The offer dialogs and the transfers window (see main_window).
  void offer_files(const core::file_offer& offer) override;
  void offer_closed(std::uint32_t id) override;
  void transfers_report(const std::vector<core::transfer_row>& rows) override;
  void apply_window_settings(const core::global_var& g, std::uint32_t changed, bool full) override;
  void read_back_window_settings(core::global_var& g) override;

  void set_title(const std::string& text) override;
  void timer_start(int id, unsigned period_ms) override;
  void timer_stop(int id) override;
  bool window_active() const override;
  core::window_state state() const override;
  void window_restore() override;
  void window_raise() override;
  void window_minimise() override;
  void request_close() override;
  core::rect window_rect() const override;
  core::rect desktop_rect() const override;

 private:
  main_window* main_ = nullptr;
};
