// Makes the README's screenshot: the real window after one click on its
// button, saved as a PNG. Usage: form1_screenshot OUTPUT.png
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: form1_screenshot OUTPUT.png\n");
    return 2;
  }
  Form1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  QApplication::processEvents();
  return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
