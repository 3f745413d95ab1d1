#include "app/run.h"

#include <cstdio>

namespace app {

int run(int, char**) {
  std::fprintf(stderr, "the desktop shell is not built yet\n");
  return 1;
}

}  // namespace app
