// The notebook "Preference": major tabs, each with its pages turned by the
// arrows under a status line, and "Undo" and "Default" below. Every control
// maps a field of the shared preferences model; closing always accepts.
#pragma once

#include <QDialog>

#include <cstdint>
#include <map>
#include <vector>

#include "desktop/preferences.h"

class QLabel;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QToolButton;

class prefs_notebook : public QDialog {
  Q_OBJECT

 public:
  // Fills the working copy of PROG and turns to START (a page number).
  prefs_notebook(app::program& prog, int start, QWidget* owner);

  // The page shown, 0 .. 8.
  int current_page() const;
  void turn_to(int page);
  // The control with that id; null for none.
  QWidget* control(int id) const;
  QTabWidget* tabs() const { return tabs_; }
  // changeFlags of the close, once closed.
  std::uint32_t changes() const { return changes_; }
  bool closed() const { return closed_; }

  void undo();
  void set_defaults();

 protected:
  // Every way out, the close box and Esc too, accepts.
  void done(int r) override;

 private:
  struct major_tab {
    QStackedWidget* stack = nullptr;
    QTabBar* minor = nullptr;  // when its pages have names of their own
    QLabel* status = nullptr;
    QToolButton *back = nullptr, *forward = nullptr;
    std::vector<int> pages;
  };

  QWidget* build_page(const desk::pref_page& page);
  QWidget* make_control(const desk::pref_field& f, QWidget* parent);
  void show_turned();
  // Shows the model's values and enabled states in every control.
  void refresh();
  void refresh_control(const desk::pref_field& f);
  void refresh_enabled();
  void pressed(const desk::pref_field& f);

  app::program& prog_;
  desk::preferences model_;
  QTabWidget* tabs_ = nullptr;
  std::vector<major_tab> majors_;
  std::vector<int> major_of_;  // by page
  std::map<int, QWidget*> controls_;
  std::map<int, QLabel*> labels_;
  std::uint32_t changes_ = 0;
  bool closed_ = false;
};
