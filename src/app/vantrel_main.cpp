#include <cstdio>

int main() {
  std::fputs("vantrel: the desktop window is not built yet.\n", stderr);
  return 1;
}
