// The file of the tool's own code, which is not always the program the kernel
// started: `/lib64/ld-linux-x86-64.so.2 polyjoin ...` starts the dynamic
// loader, and /proc/self/exe names the loader. What the tool finds beside
// itself (the GDAL module) and whether it may start itself again (the huge
// pages) go by this file instead.
#pragma once

#include <string>

namespace cli {

// The absolute path of the file that holds the tool's code, read from
// /proc/self/maps; "" when it cannot be told.
std::string OwnFile();

// Whether /proc/self/exe is the tool itself, so that executing it starts the
// tool again rather than the program that loaded it.
bool StartedAsItself();

}  // namespace cli
