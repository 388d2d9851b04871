// Qt's own texts (the buttons of its message boxes, its file and colour
// dialogs) in the language the program shows, from Qt's translations.
#pragma once

#include <string>

class QCoreApplication;

// Installs Qt's translations of CODE for APP. False when CODE is English or
// the system has no translations of Qt for it (Qt then stays in English).
bool load_qt_translations(QCoreApplication& app, const std::string& code);
