// Prints the monotonic clock at the entry of main, so that the parent that
// started it can tell how long the start-up before main took. Built twice:
// with the declarations' start-up initializer and without it.
#include <cstdio>
#include <ctime>

int main() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  std::printf("%lld\n", static_cast<long long>(Now.tv_sec) * 1000000000LL + Now.tv_nsec);
  return 0;
}
