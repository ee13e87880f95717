#include <cstdio>
#include <cstring>

#include "internal/commands/build_info.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      std::printf("Corvane CLI %s\n", commands::Version);
      return 0;
    }
  }
  std::fprintf(stderr, "Corvane CLI %s: commands are not available in this build yet\n",
               commands::Version);
  return 1;
}
