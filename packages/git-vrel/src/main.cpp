// Entry point of git-vrel.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("git-vrel %s\n", GIT_VREL_VERSION);
    return 0;
  }
  std::fprintf(stderr, "error: this build of git-vrel has no commands yet\n");
  return 1;
}
