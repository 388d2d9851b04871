#include "ui_pm/dialogs.h"

#include <QDialog>

#include "app/program.h"
#include "core/ids.h"
#include "desktop/info_texts.h"
#include "desktop/preferences.h"
#include "ui_pm/info_dialogs.h"
#include "ui_pm/main_window.h"
#include "ui_pm/net_check_dialog.h"
#include "ui_pm/prefs_notebook.h"
#include "ui_pm/transfers_window.h"

namespace {

// The object name a dialog goes by, so that it is found again while open.
const char* kind_name(core::dialog which) {
  switch (which) {
    case core::dialog::user_info: return "user_info";
    case core::dialog::error_log: return "error_log";
    case core::dialog::net_check: return "net_check";
    case core::dialog::transfers: return "transfers";
    default: return "preferences";  // "About" is a page of it
  }
}

}  // namespace

QDialog* show_dialog(app::program& prog, core::dialog which, QWidget* owner) {
  const QString name = kind_name(which);
  if (owner)
    if (auto* open = owner->findChild<QDialog*>(name, Qt::FindDirectChildrenOnly))
      if (open->isVisible()) {
        open->raise();
        open->activateWindow();
        return open;
      }
  QDialog* d = nullptr;
  switch (which) {
    case core::dialog::preferences:
    case core::dialog::about:
      d = new prefs_notebook(
          prog, desk::start_page(which == core::dialog::about ? CMD_ABOUT : CMD_PREFERENCES),
          owner);
      break;
    case core::dialog::user_info: d = new user_info_dialog(prog, owner); break;
    case core::dialog::error_log:
      d = new peer_listing_dialog(prog.settings().peers,
                                  desk::dropped_text(prog.keys().count(), "\n"), owner);
      break;
    case core::dialog::net_check: d = new net_check_dialog(prog, owner); break;
    case core::dialog::transfers: {
      // It follows the main window's reports: there is none without it.
      const auto* w = qobject_cast<main_window*>(owner);
      if (!w) return nullptr;
      d = new transfers_window(w->actions(), w->transfers(), owner);
      break;
    }
  }
  d->setObjectName(name);
  d->setAttribute(Qt::WA_DeleteOnClose);
  // Modal without a loop of its own: what arrives while it is open is
  // handled by the window's loop as before. The transfers window stays
  // open beside the chat.
  if (which != core::dialog::transfers) d->setWindowModality(Qt::ApplicationModal);
  d->show();
  return d;
}

void open_dialog(main_window& w, core::dialog which) { show_dialog(w.program(), which, &w); }
