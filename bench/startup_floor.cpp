// The least a program of this kind does: starts with the C++ standard library,
// reads a file with fstream and writes it to standard output with iostream.
// What the tool's start-up is measured against (bench/startup_bench.py).
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: startup_floor FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::cout.write(content.data(), static_cast<std::streamsize>(content.size()));
  std::cout.flush();
  return in && std::cout ? 0 : 1;
}
