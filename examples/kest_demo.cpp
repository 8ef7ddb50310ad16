// The demonstration grows with the library; for now it only proves that the build works.
#include <cstdio>

int main() {
  std::puts("Kest.Communication demonstration");
  return 0;
}
