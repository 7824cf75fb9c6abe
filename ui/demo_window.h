// The program polyjoin-demo: its window and event loop.
#pragma once

// Shows Form1 and runs the event loop until the window closes; returns the
// loop's exit code. The program takes no command line: of its arguments only
// argv[0], the program's name, is used.
int RunDemoWindow(int argc, char** argv);
