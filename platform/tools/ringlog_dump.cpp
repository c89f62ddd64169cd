// Prints a ring trace file as text, oldest record first, one per line.
#include <iostream>

#include "ringlog/ringlog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ringlog-dump FILE\n";
    return 2;
  }
  return Ringlog::dumpFile(argv[1], std::cout, std::cerr);
}
