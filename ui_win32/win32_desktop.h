// The program's window-system interface on Win32.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/desktop.h"

struct main_window;

class win32_desktop : public core::desktop {
 public:
  // Posts go to the window HWND from then on, and the controls are those of
  // W's panel; before, posts are refused and the controls show nothing.
  void attach(main_window* w, HWND hwnd) {
    w_ = w;
    main_ = hwnd;
    pending_.clear();
    pending_echoes_.clear();
    unmarked_.clear();
    shown_ = unknown;
    list_frozen_ = false;
    tip_due_ = false;
  }

  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  int message_box(const std::string& text, const std::string& caption, core::box_buttons buttons,
                  core::box_icon icon) override;

  void list_insert(int index, const std::string& text) override;
  void list_delete(int index) override;
  void list_clear() override;
  std::vector<int> list_selection() const override;
  // The program's echo of a sent line is keyed by its echo number, for the
  // mark; ECHO 0: any other line.
  void view_append(const std::string& line) override;
  void view_prepend(const std::string& line) override;
  void view_append(const std::string& line, std::uint32_t echo);
  void view_prepend(const std::string& line, std::uint32_t echo);
  void view_clear() override;
  // The echo line gets the delivered mark at its end, now or when it
  // reaches the view; one no longer in the view is left alone.
  void echo_delivered(std::uint32_t echo, const std::string& shown) override;
  // To the open network check dialog, if any.
  void net_check_report(const std::vector<std::string>& lines, bool done) override;
  // The dialogs of files (ui_win32/transfers_dialog.h).
  void offer_files(const core::file_offer& offer) override;
  void offer_closed(std::uint32_t id) override;
  void transfers_report(const std::vector<core::transfer_row>& rows) override;
  std::string input_text() const override;
  void input_set(const std::string& text) override;
  void input_focus() override;
  bool input_has_focus() const override;
  void set_tray_tip(const std::string& text) override;
  // A balloon from the tray icon, when there is one.
  void desktop_notice(const std::string& sender, const std::string& text) override;
  void open_dialog(core::dialog which) override;
  void apply_window_settings(const core::global_var& g, std::uint32_t changed, bool full) override;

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

  // The tooltip text the program pushed last.
  const std::string& tray_tip() const { return tip_; }

  // Puts the lines gathered since the last flush into the view.
  void flush_view();
  // What the delivered mark adds at the end of an echo line: the edit
  // control has one colour for all its text, so the mark is text.
  static constexpr const wchar_t* delivered_mark = L" \u2713";
  // The user list is drawn again and the tray's tip written: the changes
  // of a batch are in.
  void settle();

 private:
  HWND control(int id) const;
  HWND view() const;
  std::uint32_t echo_being_shown() const;
  // The list draws nothing while the changes of one batch go in: under Wine
  // each change redraws its scroll bar at once.
  HWND changing_list();
  void settle_later();
  // The control's own text length, without the lines pending.
  std::size_t shown_length() const;
  // TEXT, with its line breaks, at the top of the view or at its end;
  // LINE_END: where in TEXT the line itself ends, kept for ECHO.
  void add_to_view(bool at_top, const std::wstring& text, std::size_t line_end, std::uint32_t echo);
  void insert_now(HWND view, std::size_t pos, const std::wstring& text);
  // The mark at AT in the view, which keeps its place and selection.
  void mark_now(HWND view, std::size_t at);

  main_window* w_ = nullptr;
  HWND main_ = nullptr;
  std::string tip_;
  // Lines on their way to the view: put in together once the posted
  // messages waiting are done, at the top or the end of the view.
  std::wstring pending_;
  bool pending_at_top_ = false;
  // Echo lines not yet marked, by echo number: where each one's last line
  // ends, in pending_ and in the view's text.
  std::map<std::uint32_t, std::size_t> pending_echoes_;
  std::map<std::uint32_t, std::size_t> unmarked_;
  DWORD flushed_at_ = 0;  // the tick count when the last flush ended
  DWORD flush_took_ = 0;  // and its milliseconds
  // The view's own length while no line went in since it was read.
  static constexpr std::size_t unknown = static_cast<std::size_t>(-1);
  mutable std::size_t shown_ = unknown;
  bool list_frozen_ = false;
  // A tip waiting for the tray: each write is a round trip to the shell.
  bool tip_due_ = false;
};
