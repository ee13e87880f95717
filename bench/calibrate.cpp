// The reference work as a program, for the whole-process benchmarks to pair
// with what they judge (bench/calibration.h):
//
//   calibrate              runs the reference work once
//   calibrate --budget MS  prints MS as a multiple of the reference work's time
//   calibrate --time N     runs it N times and prints the CPU ms of each

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/calibration.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--budget") == 0) {
    std::printf("%.4f\n", bench::BudgetRatio(std::atof(argv[2])));
    return 0;
  }
  int times = 1;
  const bool timed = argc == 3 && std::strcmp(argv[1], "--time") == 0;
  if (timed) {
    times = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: calibrate [--budget MS | --time N]\n");
    return 2;
  }
  volatile std::uint64_t sink = 0;
  for (int i = 0; i < times; ++i) {
    const double start = ThreadCpuMs();
    sink = sink + bench::ReferenceWork();
    if (timed) std::printf("%.2f\n", ThreadCpuMs() - start);
  }
  return 0;
}
