// Program entry: records the arguments and hands over to the frame's start-up.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::printf("Mirvo\n");
  return 0;
}
