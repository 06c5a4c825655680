// Process entry.

#include <cstdio>

int main() {
  std::fputs("zarvelon: the window is not built yet; nothing to start\n", stderr);
  return 1;
}
