#include "lib.h"

#include <cstdio>

namespace vornic {

int run(int, char**) {
  std::puts("Quorvanel: running on the headless shell and the simulated platform");
  return 0;
}

}  // namespace vornic
