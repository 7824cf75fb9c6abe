#include "ui/demo_window.h"

#include <QApplication>
#include <array>

#include "ui/form1.h"

int RunDemoWindow(int argc, char** argv) {
  // Qt takes options of its own from the arguments it is handed (-reverse,
  // -qwindowgeometry, -style, ...), and they would change the window's size
  // and layout; so it sees the program's name alone.
  char fallbackName[] = "polyjoin-demo";
  std::array<char*, 2> qtArgv = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  int qtArgc = 1;
  QApplication app(qtArgc, qtArgv.data());
  Form1 form;
  form.show();
  return app.exec();
}
