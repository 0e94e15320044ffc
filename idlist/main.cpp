// idlist: lists the records of ID.DAT.
#include <cstdio>
#include <cstdlib>

#include "idlist/idlist.h"

int main(int argc, char** argv) {
  zeph::SystemConfig home;
  const int status = zeph::idlist::run(argc, argv, home, stdout, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}
