// mervok2 [-f PATH]
#include <QApplication>

#include "config/settings.h"
#include "core/desktop.h"
#include "core/runtime.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The main window's close path ends the program, whatever else is open.
  app.setQuitOnLastWindowClosed(false);
  config::parse_command_line(argc, argv);
  qt_desktop desk;
  core::set_ui(&desk);
  auto w = open_main_window(desk);
  // A failed load has shown its box; it ends the program as the Windows build does.
  if (!w) return 0;
  // exit, not quit: quit would ask the windows to close once more.
  QObject::connect(w.get(), &main_window::ended, &app, [] { QCoreApplication::exit(0); });
  const int rc = app.exec();
  core::close_program();
  return rc;
}
