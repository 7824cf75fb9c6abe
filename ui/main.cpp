// polyjoin-demo: starts the window and runs its event loop, nothing else.
#include <QApplication>

#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Form1 form;
  form.show();
  return app.exec();
}
