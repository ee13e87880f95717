// Paired start-up timing: runs command A, then command B, RUNS times over,
// so that both see the same moments of a shared machine, and prints for each
// the median wall time, the most resident memory, the median page faults and
// the median CPU time (user and system, which a loaded machine disturbs less
// than the wall), then the medians of the per-pair ratios B/A.
//
//   paired RUNS A [args...] --- B [args...]
//
// Output, one line each: "a <wall ms> <peak KiB> <faults> <cpu ms>", the same
// for "b", and "ratio <wall B/A> <cpu B/A>".
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

struct sample {
  double ms, cpu;
  long kib, faults;
};

static int run(char** argv, struct sample* s) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) return -1;
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  posix_spawn_file_actions_destroy(&fa);
  s->ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  s->kib = ru.ru_maxrss;
  s->faults = ru.ru_minflt + ru.ru_majflt;
  s->cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  int runs = atoi(argv[1]);
  char** a = argv + 2;
  char** b = NULL;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "---") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
    }
  }
  if (runs < 1 || !b || !*b) return 2;
  double *am = calloc(runs, sizeof(double)), *bm = calloc(runs, sizeof(double));
  double *af = calloc(runs, sizeof(double)), *bf = calloc(runs, sizeof(double));
  double *ac = calloc(runs, sizeof(double)), *bc = calloc(runs, sizeof(double));
  double* ratio = calloc(runs, sizeof(double));
  double* cpuRatio = calloc(runs, sizeof(double));
  long akib = 0, bkib = 0;
  for (int i = 0; i < runs; ++i) {
    struct sample x, y;
    if (run(a, &x) != 0 || run(b, &y) != 0) {
      fprintf(stderr, "paired: a command failed\n");
      return 1;
    }
    am[i] = x.ms, bm[i] = y.ms, af[i] = x.faults, bf[i] = y.faults;
    ac[i] = x.cpu, bc[i] = y.cpu;
    ratio[i] = y.ms / x.ms;
    // The clock ticks in microseconds; a peer that costs less than one is
    // counted as one.
    cpuRatio[i] = y.cpu / (x.cpu > 0.001 ? x.cpu : 0.001);
    if (x.kib > akib) akib = x.kib;
    if (y.kib > bkib) bkib = y.kib;
  }
  printf("a %.3f %ld %.0f %.3f\n", median(am, runs), akib, median(af, runs), median(ac, runs));
  printf("b %.3f %ld %.0f %.3f\n", median(bm, runs), bkib, median(bf, runs), median(bc, runs));
  printf("ratio %.3f %.3f\n", median(ratio, runs), median(cpuRatio, runs));
  return 0;
}
