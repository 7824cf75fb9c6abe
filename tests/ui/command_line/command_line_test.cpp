// polyjoin-demo takes no command line: Qt's own options given to it leave the
// window at its size and layout. Each case runs the program's start-up on a
// command line in a process of its own, since Qt applies some options (the
// window geometry) to the first window of a process only, and keeps others
// (the layout direction) from one application object to the next.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ui/demo_window.h"
#include "ui/form1.h"

namespace {

// What the window of the latest run showed, as text; empty when no Form1 was shown.
std::string shown;

// Runs in every QApplication's constructor: once the event loop runs, notes
// what the window shows and ends the loop.
void LookAtTheWindowOnceShown() {
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<Form1*>(widget)) {
        std::ostringstream text;
        if (!QTest::qWaitForWindowExposed(form)) text << "the window was never exposed; ";
        const QRect list = form->List1.geometry();
        text << "size " << form->width() << "x" << form->height() << ", List1 at " << list.x()
             << "," << list.y() << " " << list.width() << "x" << list.height() << ", "
             << (QGuiApplication::isRightToLeft() ? "right to left" : "left to right") << ", List1 "
             << (form->List1.isRightToLeft() ? "right to left" : "left to right")
             << ", arguments seen by Qt " << QCoreApplication::arguments().size();
        shown = text.str();
        break;
      }
    }
    QCoreApplication::exit(0);
  });
}

// The program's start-up on `arguments`, argv[0] first, then what it showed.
std::string ShownOn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  shown.clear();
  const int code = RunDemoWindow(static_cast<int>(argv.size() - 1), argv.data());
  return shown.empty() ? "no Form1 was shown, exit code " + std::to_string(code) : shown;
}

// A process's end after a run: 0 when the window showed what it shows on no
// command line, else 1 with what it showed on standard error.
[[noreturn]] void EndWithTheWindowOn(const std::vector<std::string>& arguments) {
  const std::string expected =
      "size 892x661, List1 at 536,8 345x640, left to right, List1 left to right, "
      "arguments seen by Qt 1";
  const std::string actual = ShownOn(arguments);
  std::fprintf(stderr, "shown: %s\n", actual.c_str());
  std::exit(actual == expected ? 0 : 1);
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
};

TEST(CommandLine, QtOptionsLeaveTheWindowAsItIs) {
  const CommandLineCase cases[] = {
      {"no options", {"polyjoin-demo"}},
      {"window geometry", {"polyjoin-demo", "-qwindowgeometry", "300x200+5+5"}},
      {"reverse", {"polyjoin-demo", "-reverse"}},
      {"both", {"polyjoin-demo", "-reverse", "-qwindowgeometry", "300x200+5+5"}},
      {"an argument of no meaning", {"polyjoin-demo", "input.wkt"}},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EXIT(EndWithTheWindowOn(c.arguments), testing::ExitedWithCode(0), "") << c.name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display, as when tests are listed during a build, use the
  // offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // A fresh process for every case, not a fork of one that may hold Qt's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qAddPreRoutine(LookAtTheWindowOnceShown);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
