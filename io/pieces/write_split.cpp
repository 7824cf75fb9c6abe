#include "io/pieces/write_split.h"

#include "geometry/parallel.h"

namespace io::pieces {

WriteSplit MachineWriteSplit() {
#ifndef __cpp_lib_jthread
  return {};  // no threads to start (the WebAssembly build): pieces would only be copied
#else
  const std::size_t threads = geometry::AvailableThreads();
  if (threads <= 1) return {};
  // 4,096 vertices take a core a few hundred microseconds, several times what
  // starting a thread costs, and make buffers of a few hundred kilobytes.
  return {threads, 4096};
#endif
}

}  // namespace io::pieces
