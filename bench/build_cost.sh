#!/usr/bin/env bash
# Where the build's time goes. Configures, builds and tests one preset in a
# scratch tree, with no compiler cache, and prints the wall time of each step
# and the CPU seconds of every compile and link, summed by top folder (lib,
# clients with the generated code, internal/corvane, internal/commands, the
# rest of internal, tests, fuzz), each split into code and test programs.
# CPU seconds are taken per process, so a busy machine moves them less than
# it moves wall time.
#
#   bench/build_cost.sh [preset] [jobs]          # default preset, nproc jobs
#   taskset -c 0,1 bench/build_cost.sh default 2 # the 2-core figure
#   BUILD_COST_TOUCH=internal/commands/chat/send.cpp bench/build_cost.sh
#                                                # also the rebuild after a touch
#   BUILD_COST_TESTS=0 ...                       # build only
#
# Budgets (2 cores): the default build under 3,000 CPU seconds, a rebuild
# after touching one command source under 30 s, all of .ci/run under 45 min.
# Measured on 2026-12-16 (taskset -c 0,1, no ccache): the default tree's
# configure, build, tests and contract check 14 min 23 s (the build 11.5 min,
# 1,663 CPU seconds); the asan tree 21 min 26 s with its tests at -O1, less
# since they are built at -O0; the rebuild after touching
# internal/commands/chat/send.cpp 20.5 s.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"
jobs="${2:-$(nproc)}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
log="$scratch/cpu.log"
: >"$log"

# Runs a compile or link and records its CPU seconds beside its output file.
launcher="$scratch/launch"
cat >"$launcher" <<EOF
#!/usr/bin/env bash
out=unknown
prev=
for a in "\$@"; do
  if [ "\$prev" = "-o" ]; then out="\$a"; fi
  prev="\$a"
done
t="\$(mktemp)"
set +e
/usr/bin/time -q -f "%U %S" -o "\$t" "\$@"
rc=\$?
printf '%s %s\n' "\$(tr '\n' ' ' <"\$t")" "\$out" >>"$log"
rm -f "\$t"
exit \$rc
EOF
chmod +x "$launcher"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

tree="$scratch/build"
t0=$(now)
cmake --preset "$preset" -S "$root" -B "$tree" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" >/dev/null
t1=$(now)
cmake --build "$tree" -j "$jobs" >"$scratch/build.out" || { tail -n 40 "$scratch/build.out"; exit 1; }
t2=$(now)
echo "preset $preset, $jobs jobs"
echo "configure  $(elapsed "$t0" "$t1") s"
echo "build      $(elapsed "$t1" "$t2") s"

awk -v tree="$tree/" '
  {
    cpu = $1 + $2; out = $3; sub("^" tree, "", out)
    link = (out !~ /\.o$/)
    kind = (out ~ /_test(\.dir|$)/ || out ~ /^tests\//) ? "tests" : "code"
    if (out ~ /^lib\//) top = "lib"
    else if (out ~ /^clients\//) top = "clients"
    else if (out ~ /^internal\/corvane\//) top = "internal/corvane"
    else if (out ~ /^internal\/commands\//) top = "internal/commands"
    else if (out ~ /^internal\//) top = "internal (cliio, config, tui)"
    else if (out ~ /^tests\//) top = "tests (fake, e2e)"
    else if (out ~ /^fuzz\//) top = "fuzz"
    else top = "cmd, bench"
    key = top
    if (link) { links += cpu } else { comp[key, kind] += cpu; tops[key] = 1 }
    total += cpu
  }
  END {
    printf "%-32s %10s %10s\n", "CPU seconds", "code", "tests"
    for (t in tops) printf "%-32s %10.0f %10.0f\n", t, comp[t, "code"], comp[t, "tests"]
    printf "%-32s %10.0f\n", "links", links
    printf "%-32s %10.0f\n", "total", total
  }' "$log"

if [ -n "${BUILD_COST_TOUCH:-}" ]; then
  touch "$root/$BUILD_COST_TOUCH"
  t3=$(now)
  cmake --build "$tree" -j "$jobs" >/dev/null
  echo "rebuild after touching $BUILD_COST_TOUCH: $(elapsed "$t3" "$(now)") s"
fi

if [ "${BUILD_COST_TESTS:-1}" != 0 ]; then
  t4=$(now)
  ctest --test-dir "$tree" -j "$jobs" --output-on-failure >"$scratch/test.out" || {
    tail -n 40 "$scratch/test.out"; exit 1; }
  echo "test       $(elapsed "$t4" "$(now)") s ($(grep -Eo '[0-9]+ tests passed|tests passed, [0-9]+' "$scratch/test.out" | head -n 1; grep -Eo 'out of [0-9]+' "$scratch/test.out" | tail -n 1))"
fi
