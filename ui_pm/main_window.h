// The main window of mervok2: the one top-level window. Its commands, close
// requests, posted messages and timers go to the program.
#pragma once

#include <QMainWindow>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QTextCursor>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "desktop/panel_layout.h"

class activity_monitor;
class desktop_notifier;
class tray_icon;
namespace desk {
class file_actions;
}
using desk::file_actions;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

class main_window : public QMainWindow {
  Q_OBJECT

 public:
  // Placed from the settings record; failures of the window's own parts
  // (the activity monitor) go to REPORT.
  main_window(app::program& prog, core::reporter& report);
  ~main_window() override;

  app::program& program() const { return prog_; }

  // After the first apply: minimised or maximised as the settings were saved.
  void show_in_saved_state();
  // A menu item, key or button.
  void command(int id);

  // A signal asked the program to end: the settings are saved and the
  // program ends, without the quit rules (the process must go).
  void end_now();
  // The desktop session is ending: the settings are saved now, and a close
  // request that follows ends the program without the quit rules.
  void session_ending();

  // The program's timers by their ids.
  void timer_start(int id, unsigned period_ms);
  void timer_stop(int id);

  // Files (see core::desktop): the offer dialogs, the transfers as last
  // reported (an open transfers window shows them).
  void offer_files(const core::file_offer& offer);
  void offer_closed(std::uint32_t id);
  void transfers_report(const std::vector<core::transfer_row>& rows);
  const std::vector<core::transfer_row>& transfers() const { return transfers_; }
  // The history search (Ctrl+F): one window, brought forward when open.
  void open_history();
  // "Send files..." (FOLDER false) and "Send folder...": the chooser, then
  // the offer to the selected users.
  void send_files(bool folder);
  // Files or folders dropped on the window; ROW: the user list's row under
  // the drop, -1 elsewhere.
  void drop_files(const QStringList& paths, int row);
  // What the file windows ask for goes to the program, or to A (null: the
  // program again).
  file_actions& actions() const { return *actions_; }
  void set_file_actions(file_actions* a);
  // The chooser of send_files; the tests put their own in its place.
  std::function<QStringList(QWidget* owner, bool folder)> choose_files;

  // What the window shows of the settings (see core::desktop).
  void apply_window_settings(const core::global_var& g, std::uint32_t changed, bool full);
  // The colours and font the window holds, into G (see core::desktop).
  void read_back(core::global_var& g) const;

  // Restores a minimised window to the state it had before.
  void restore();
  // Restored, shown, on top and active in one step.
  void bring_up();
  // A message was shown while the window was not active: the monitor shows it.
  void monitor_alert();
  activity_monitor* monitor() const { return monitor_.get(); }
  // A line to hear of outside the window (see core::desktop): through the
  // desktop's notification service; a click on it brings the window up.
  void desktop_notice(const std::string& sender, const std::string& text);
  // The tray icon, when the settings ask for one: the new-message picture
  // until the window is active again, and the tooltip (kept for a later icon).
  void tray_alert();
  void set_tray_tip(const std::string& tip);
  tray_icon* tray() const { return tray_.get(); }
  desktop_notifier* notifier() const { return notifier_; }

  // The five controls, by their roles.
  QLineEdit* input() const { return input_; }
  QPushButton* send_all() const { return send_all_; }
  QPushButton* send_to() const { return send_to_; }
  QListWidget* users() const { return users_; }
  QPlainTextEdit* messages() const { return messages_; }

  // The message view, as core::desktop's view_append and view_prepend put
  // it. Lines added in one turn of the event loop reach the view together
  // (or at flush_view). ECHO: the program's echo number of a sent line, 0
  // for any other line.
  void view_append(const std::string& line, std::uint32_t echo = 0);
  void view_prepend(const std::string& line, std::uint32_t echo = 0);
  void view_clear();
  void flush_view();
  // Every capable recipient has the line of that echo number: it gets the
  // delivered mark at its end, now or when it reaches the view. A line no
  // longer in the view is left alone.
  void mark_delivered(std::uint32_t echo);
  // What the mark adds at the end of a delivered line.
  static const QString& delivered_mark();

 signals:
  // A close request was granted and the settings saved: the program ends.
  void ended();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void build_menu_bar(const core::global_var& g);
  struct colour_target {
    QWidget* widget;
    QPalette::ColorRole fg_role, bg_role;
    int fg, bg;  // indexes into the record's colours
  };
  std::vector<colour_target> colour_targets() const;
  void apply_colours_and_font(const core::global_var& g);
  void restart_monitor(const core::global_var& g);
  void restart_tray(const core::global_var& g);
  void build_tray_menu(const core::global_var& g);
  // True once the frame is known and on the work area.
  bool keep_frame_on_screen();
  // WM_MONITORALERT, WM_MONITORACTIVATE or WM_MONITORSTATUS, with the status.
  void post_to_monitor(unsigned msg);
  void post_to_self(unsigned msg);
  void lay_out(int ctrl_dist);
  void place_controls();
  void panel_resized();
  void drop_separators_from_selection();
  // TAKE_FOCUS: from the window's own surface, which takes the focus first.
  void show_popup_menu(const QPoint& global, bool take_focus);
  // TEXT, with its line breaks, at the top of the view or at its end.
  void add_to_view(bool at_top, const std::string& text, std::uint32_t echo);
  void add_mark(QTextCursor at);
  // A key that the accelerator table turns into a command: its command, else 0.
  int accelerator_of(const QEvent* e) const;
  // The user list's tip for the entry at POS (viewport coordinates).
  QString list_tip(const QPoint& pos) const;
  void show_list_tip(const QPoint& global, const QPoint& pos);
  // After the settings are saved: the monitor, timers and threads stop and
  // the program ends.
  void finish();
  // A drag or drop event of files on WATCHED (the window or one of its
  // controls): taken when it carries local files.
  bool take_drag(QEvent* e, QWidget* watched);

  app::program& prog_;
  core::reporter& report_;
  std::unique_ptr<activity_monitor> monitor_;
  std::unique_ptr<tray_icon> tray_;
  desktop_notifier* notifier_ = nullptr;
  QString tray_tip_;
  std::map<int, int> timers_;  // program id -> Qt timer id
  std::vector<core::transfer_row> transfers_;
  std::unique_ptr<desk::file_actions> own_actions_;
  file_actions* actions_ = nullptr;

  QWidget* panel_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton* send_all_ = nullptr;
  QPushButton* send_to_ = nullptr;
  QListWidget* users_ = nullptr;
  QPlainTextEdit* messages_ = nullptr;

  // Bottom-up in the panel, as last laid out and grown since.
  desk::control_boxes boxes_{};
  std::optional<desk::pm_resize> resize_;
  // Text not yet in the view, in view order, and where it goes. An echo
  // line is a piece of its own, other text is merged.
  struct pending_piece {
    QString text;
    std::uint32_t echo = 0;
    bool delivered = false;
  };
  std::deque<pending_piece> pending_;
  // Echo lines in the view not yet marked: a cursor at the start of each
  // one's last line, which the document moves along as text goes in above.
  std::map<std::uint32_t, QTextCursor> unmarked_;
  bool pending_at_top_ = false;
  bool flush_posted_ = false;
  // The saved state is given once the window manager has the window.
  bool saved_state_waits_ = false;
  bool session_ending_ = false;
  bool ended_ = false;
};
