#include "cli/input_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cli {
namespace {

// For the handler, which may neither allocate nor read a std::string: the
// mapping's bounds (whole pages, as the kernel maps them) and the message.
const char* guardedBegin = nullptr;
const char* guardedEnd = nullptr;
char message[512];
std::size_t messageSize = 0;
struct sigaction previousAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
  const char* address = static_cast<const char*>(info->si_addr);
  if (address >= guardedBegin && address < guardedEnd) {
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, messageSize);
    ::_exit(2);  // the status of any input that cannot be read
  }
  // Not the input's pages: the fault is the program's own; the former action
  // takes it when the faulting access runs again.
  ::sigaction(signal, &previousAction, nullptr);
  static_cast<void>(context);
}

}  // namespace

InputGuard::InputGuard(const io::pieces::InputFile& file, const std::string& name) {
  if (!file.mapped()) return;
  const std::string text =
      "polyjoin: " + name + ": cannot read: the file was cut short while it was read\n";
  messageSize = std::min(text.size(), sizeof message);
  std::memcpy(message, text.data(), messageSize);
  if (messageSize == sizeof message) message[messageSize - 1] = '\n';
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  guardedBegin = file.text().data();
  guardedEnd = guardedBegin + (file.text().size() + page - 1) / page * page;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  installed_ = ::sigaction(SIGBUS, &action, &previousAction) == 0;
}

InputGuard::~InputGuard() {
  if (!installed_) return;
  ::sigaction(SIGBUS, &previousAction, nullptr);
  guardedBegin = guardedEnd = nullptr;
}

}  // namespace cli
