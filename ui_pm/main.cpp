// mervok2 [-f PATH] | --help | --version
#include <QApplication>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program.h"
#include "core/translate.h"
#include "mervok_version.h"
#include "platform/platform.h"
#include "ui_pm/end_requests.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

namespace {

const char usage[] =
    "usage: mervok2 [-f PATH]\n"
    "       mervok2 --help | --version\n"
    "  -f PATH    the settings file (default: mervok.ini beside the program if it\n"
    "             exists, else $XDG_CONFIG_HOME/mervok/mervok.ini)\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "Error: %s\n%s", why.c_str(), usage);
  return 2;
}

bool is_file_option(const char* a) {
  return (a[0] == '-' || a[0] == '/') && (a[1] == 'f' || a[1] == 'F') && a[2] == '\0';
}

enum class wanted { run, help, version, wrong };

// Only what the settings loader takes, or a question about the program.
wanted read_command_line(int argc, char** argv, std::string& why) {
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return wanted::help;
    if (!std::strcmp(a, "--version")) return wanted::version;
    // The session manager restores the program with Qt's own option.
    if (!std::strcmp(a, "-session") || !std::strcmp(a, "--session")) {
      if (i + 1 >= argc) {
        why = std::string(a) + " needs a session id";
        return wanted::wrong;
      }
      ++i;
      continue;
    }
    if (is_file_option(a)) {
      if (i + 1 >= argc || !argv[i + 1][0]) {
        why = std::string(a) + " needs a path";
        return wanted::wrong;
      }
      if (have_file) {
        why = "only one settings file can be given";
        return wanted::wrong;
      }
      have_file = true;
      ++i;
      continue;
    }
    why =
        a[0] == '-' ? "unknown option " + std::string(a) : "unexpected argument " + std::string(a);
    return wanted::wrong;
  }
  return wanted::run;
}

// Qt ends the process with an abort when its platform cannot start: the X
// display is tried first so that a missing one is said plainly.
bool x_display_reachable(std::string& why) {
  const char* p = std::getenv("QT_QPA_PLATFORM");
  if (p && std::strncmp(p, "xcb", 3) != 0) return true;  // another platform says for itself
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) {
    why = "no X display: DISPLAY is not set";
    return false;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const int err = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (err) {
    why = "cannot open the X display \"" + std::string(d) + "\"";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first text: the user's language.
  core::set_language(plat::user_language());
  std::string why;
  switch (read_command_line(argc, argv, why)) {
    case wanted::help: std::fputs(usage, stdout); return 0;
    case wanted::version: std::puts(MERVOK_CLIENT); return 0;
    case wanted::wrong: return usage_error(why);
    case wanted::run: break;
  }
  // The windows are placed at stored coordinates and the monitor is shaped,
  // which Wayland clients cannot do: XWayland unless the user chose.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (!x_display_reachable(why)) {
    std::fprintf(stderr, "mervok2: %s\n", why.c_str());
    return 1;
  }
  // Before anything can take long: a signal from now on is a request to end,
  // taken once the event loop runs.
  plat::catch_end_requests();

  QApplication app(argc, argv);
  // The main window's close path ends the program, whatever else is open.
  app.setQuitOnLastWindowClosed(false);
  qt_desktop desk;
  app::program prog(desk);
  end_requests ends;
  prog.parse_command_line(argc, argv);
  auto w = open_main_window(desk, prog);
  // A failed load has shown its box; it ends the program as the Windows build does.
  if (!w) return 0;
  // exit, not quit: quit would ask the windows to close once more.
  QObject::connect(w.get(), &main_window::ended, &app, [] { QCoreApplication::exit(0); });
  ends.attach(*w);
  const int rc = app.exec();
  prog.close_network();
  return rc;
}
