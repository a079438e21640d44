// quorvane: the desktop application.
#include <unistd.h>

#include <cstdio>

#include "shell/application.h"

int main(int argc, char** argv) {
  const int status = quorvane::shell::run(argc, argv);
  // Runtime tasks end with the process; static destruction would race them.
  std::fflush(nullptr);
  _exit(status);
}
