// polyjoin-demo: starts the window and runs its event loop, nothing else.
#include "ui/demo_window.h"

int main(int argc, char** argv) {
  return RunDemoWindow(argc, argv);
}
