// ROSTERIN: turns a Shift-JIS member list into records of ID.DAT.
#include <cstdio>
#include <cstdlib>

#include "converter/rosterin.h"

int main(int argc, char** argv) {
  const int status = zeph::rosterin::run(argc, argv, stdout, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // exit() runs the exit hooks, as every other ending of the program does.
  std::exit(status);
}
