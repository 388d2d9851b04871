/*
 * Loads Qt's own catalogue for a language code and installs it; the application object owns the
 * translator, and a failed load deletes it.
 */
#include "ui_pm/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool load_qt_translations(QCoreApplication& app, const std::string& code) {
  if (code.empty() || code == "en") return false;
  auto* qt = new QTranslator(&app);
  if (!qt->load(QString::fromStdString("qtbase_" + code),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  return QCoreApplication::installTranslator(qt);
}
