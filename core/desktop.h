// What the core needs from the window system. Each user interface implements
// it (Win32, Qt, console); the tests use a recording fake. Texts passed in and
// out are in the display form (see plat::oem_to_display).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

struct rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

enum class box_buttons { ok, yes_no };
enum class box_icon { error, question, information };
// Button results, numbered as the Windows message box numbers them.
enum : int { BOX_OK = 1, BOX_YES = 6, BOX_NO = 7 };

enum class window_state { normal, minimised, maximised };

// Where the numbered texts of failures go: a modal box on the desktops,
// standard error in the console peer, a record in the tests. The lower
// layers report through this and know nothing else of the window.
class reporter {
 public:
  virtual ~reporter() = default;
  // Modal boxes with no owner window.
  virtual int message_box(const std::string& text, const std::string& caption,
                          box_buttons buttons, box_icon icon) = 0;
};

class desktop : public reporter {
 public:

  // From any thread: queue MSG for the main window's thread, handled in
  // posting order. False when the queue refused it; the caller then still
  // owns whatever the parameters point to.
  virtual bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) = 0;

  // The user list, index for index with the peer list.
  virtual void list_insert(int index, const std::string& text) { (void)index, (void)text; }
  virtual void list_delete(int index) { (void)index; }
  virtual void list_clear() {}
  virtual std::vector<int> list_selection() const { return {}; }
  virtual void list_select(int index, bool selected) { (void)index, (void)selected; }

  // The message view.
  virtual std::size_t view_length() const { return 0; }
  virtual void view_insert(std::size_t pos, const std::string& text) { (void)pos, (void)text; }
  virtual void view_clear() {}

  // The input line.
  virtual std::string input_text() const { return {}; }
  virtual void input_set(const std::string& text) { (void)text; }
  virtual void input_focus() {}
  virtual bool input_has_focus() const { return false; }
  virtual void input_limit(int chars) { (void)chars; }

  // The main window.
  virtual void set_title(const std::string& text) { (void)text; }
  virtual void set_tray_tip(const std::string& text) { (void)text; }
  // Periodic timers by id; starting an id again restarts it.
  virtual void timer_start(int id, unsigned period_ms) { (void)id, (void)period_ms; }
  virtual void timer_stop(int id) { (void)id; }
  virtual bool window_active() const { return false; }
  virtual window_state state() const { return window_state::normal; }
  virtual void window_restore() {}
  virtual void window_raise() {}
  // Screen rectangles of the main window and of the primary desktop.
  virtual rect window_rect() const { return {}; }
  virtual rect desktop_rect() const { return {}; }

  // Steps of apply_settings that belong to the window; each UI does its own.
  virtual void show_scroll_bars(bool message_view) { (void)message_view; }
  virtual void rebuild_name_menu() {}
  virtual void show_menu(bool shown) { (void)shown; }
  virtual void layout_panel() {}
  virtual void make_brushes_and_font() {}
  virtual void repaint() {}
  virtual void install_tray_icon() {}
  // The tray tooltip after the peer list changed (only while EnableMonitor).
  virtual void refresh_tray_tip() {}
};

// The desktop of the running program; set once by the entry point.
desktop& ui();
void set_ui(desktop* d);

}  // namespace core
