// The least a Qt 6 Widgets program costs: one empty 500x300 window shown.
// The start-up figures of mervok2 are read against it. With the argument
// "text" the window holds one line of text, which brings in the fonts.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.resize(500, 300);
  if (argc > 1 && !std::strcmp(argv[1], "text")) (new QLabel("Mervok", &w))->move(10, 10);
  w.show();
  return app.exec();
}
