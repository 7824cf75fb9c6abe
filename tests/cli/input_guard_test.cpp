// A mapped input cut short while it is read: a fault on its lost pages ends
// the tool with a message and status 2; any other SIGBUS stays a crash.
#include "cli/input_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A file of three pages of text, mapped by an InputFile, then cut to nothing
// behind its back, as another program truncating it would.
std::filesystem::path ThreePages(const std::string& name) {
  const auto path =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".wkt");
  std::ofstream(path) << std::string(3 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 'x');
  return path;
}

char ReadLastPage(const io::pieces::InputFile& file) {
  return *(file.text().data() + file.text().size() - 1);
}

TEST(InputGuard, AFileCutShortWhileReadIsAFailureToRead) {
  const auto path = ThreePages("cut-short");
  const io::pieces::InputFile file(path.string());
  ASSERT_TRUE(file.mapped());
  std::filesystem::resize_file(path, 0);
  EXPECT_EXIT(
      {
        const cli::InputGuard guard(file, "drawing.wkt");
        std::printf("%c", ReadLastPage(file));
      },
      testing::ExitedWithCode(2),
      "^polyjoin: drawing.wkt: cannot read: the file was cut short while it was read\n$");
  std::filesystem::remove(path);
}

TEST(InputGuard, AFaultOutsideTheGuardedInputStaysACrash) {
  const auto guarded = ThreePages("guarded");
  const auto other = ThreePages("other");
  const io::pieces::InputFile guardedFile(guarded.string());
  const io::pieces::InputFile otherFile(other.string());
  std::filesystem::resize_file(other, 0);
  const auto readOther = [&] {
    const cli::InputGuard guard(guardedFile, "drawing.wkt");
    std::printf("%c", ReadLastPage(otherFile));
  };
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own handler, which the guard hands the fault back to,
  // reports it and aborts.
  EXPECT_DEATH(readOther(), "");
#else
  EXPECT_EXIT(readOther(), testing::KilledBySignal(SIGBUS), "");
#endif
  std::filesystem::remove(guarded);
  std::filesystem::remove(other);
}

}  // namespace
