// mervok2 [-f PATH]
#include <QApplication>

#include "app/program.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The main window's close path ends the program, whatever else is open.
  app.setQuitOnLastWindowClosed(false);
  qt_desktop desk;
  app::program prog(desk);
  prog.parse_command_line(argc, argv);
  auto w = open_main_window(desk, prog);
  // A failed load has shown its box; it ends the program as the Windows build does.
  if (!w) return 0;
  // exit, not quit: quit would ask the windows to close once more.
  QObject::connect(w.get(), &main_window::ended, &app, [] { QCoreApplication::exit(0); });
  const int rc = app.exec();
  prog.close_network();
  return rc;
}
