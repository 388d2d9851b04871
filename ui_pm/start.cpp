#include "ui_pm/start.h"

#include <QGuiApplication>
#include <QScreen>

#include "config/settings.h"
#include "core/global_var.h"

std::unique_ptr<main_window> open_main_window(qt_desktop& desk) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (!config::load_settings(core::settings, screen.y() + screen.height())) return nullptr;
  auto w = std::make_unique<main_window>();
  desk.attach(w.get());
  w->show_in_saved_state();
  return w;
}
