// A small program that exercises the engine: it prints what it does.
#include <cstdio>

#include "qelengine.h"

int main() {
  std::printf("%s\n", qel::Format("%-10s|%5d|", {"qel", 42}).c_str());
  return 0;
}
