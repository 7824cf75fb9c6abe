// Huge pages for the tables of a large input. glibc's allocator asks the
// kernel for transparent huge pages only when the environment says so before
// the program starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=1); the tool's run
// on a million segments then spends a quarter less time, most of what it
// saves the kernel's faulting in of 4 KiB pages on every thread. So for an
// input file of 16 MiB or more the tool starts itself once more with that
// setting, before it has read or written anything. It does not when
// GLIBC_TUNABLES is set already (whoever set it decides), when the kernel
// gives huge pages to every program anyway or to none, when /proc/self/exe is
// not the tool (the dynamic loader started it: executing that would start the
// loader without the tool), or when the program cannot be started again: then
// it simply goes on as it is.
//
// Measured per path (interleaved runs on 1M segments), the restart pays
// where tables are faulted in on several threads, and for WKT and plain text
// on one thread too (a tenth); a one-thread GeoJSON run, whose values are
// many small blocks, takes a quarter longer with it. So the tool restarts
// for every run but a one-thread run over GeoJSON.
#pragma once

#include <cstddef>
#include <string>

#include "io/formats.h"
#include "io/pieces/input_file.h"

namespace cli {

// `check` looks at the input's first bytes first (io::CheckBeginning): an
// input its reader cannot begin is left to the reader to refuse at once,
// without starting again.
void RestartWithHugePagesForLargeInput(char** argv, const std::string& input, io::Format format,
                                       const io::pieces::BeginningCheck& check);

// Whether huge pages help a run of `threads` threads reading `format`.
bool HugePagesHelp(io::Format format, std::size_t threads);

}  // namespace cli
