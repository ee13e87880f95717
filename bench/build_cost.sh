#!/usr/bin/env bash
# Where the build's time goes, and whether it keeps its budgets. Configures,
# builds and tests one preset in a scratch tree, with no compiler cache, and
# prints the CPU seconds of every compile and link, summed by top folder (lib,
# clients with the generated code, internal/corvane, internal/commands, the
# rest of internal, tests, fuzz), each split into code and test programs.
#
#   bench/build_cost.sh [preset] [jobs]          # default preset, nproc jobs
#   BUILD_COST_TOUCH=internal/commands/chat/send.cpp bench/build_cost.sh
#                                                # the source the rebuild touches (this one by default)
#   BUILD_COST_TESTS=0 ...                       # build only
#   BUILD_COST_CI=1 ...                          # also the rest of .ci/run (default preset)
#
# Budgets, each of which fails the exit when missed. They are times on a
# 2-core machine, and each is measured as CPU seconds (user + system of the
# processes that do the work: every compile and link through /usr/bin/time,
# ctest and the other steps with their children), which a busy machine moves
# less than wall time, though not nothing: at load 20 the first 78 compiles
# took 1,925 CPU seconds, more than the whole build on a quiet machine, so run
# it on a quiet one. Two cores give 2 CPU seconds a second:
#   - the default tree's build: under 3,000 CPU seconds (25 minutes on 2
#     cores);
#   - the rebuild after touching one command source: under 30 s, estimated
#     for 2 free cores from the CPU seconds of its steps: its compiles first
#     (half their sum, or the longest if that is more), then its links the
#     same way;
#   - all of .ci/run: under 45 minutes on 2 cores, that is 5,400 CPU seconds,
#     with BUILD_COST_CI=1: the CPU seconds of the default tree's configure,
#     build and tests measured here, of the sanitizer tree's configure, build
#     (its fuzz targets included) and unit tests likewise, of the format check
#     and of compile-alone of the last commit, the fuzz run counted as what
#     it is made to take (FUZZ_SECONDS for each target, on one core each), and
#     the contract check and the OpenAPI lint where their tools are installed
#     (scripts/install-deps); a step that cannot run here is named, and the
#     estimate does not hold it.
# The last run's figures are in docs/BENCHMARKS.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"
jobs="${2:-$(nproc)}"
touched="${BUILD_COST_TOUCH-internal/commands/chat/send.cpp}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
source "$root/bench/goals.sh"

# Runs a compile or link and records its CPU seconds beside its output file.
launcher="$scratch/launch"
cat >"$launcher" <<'EOF'
#!/usr/bin/env bash
out=unknown
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out="$a"; fi
  prev="$a"
done
t="$(mktemp)"
set +e
/usr/bin/time -q -f "%U %S" -o "$t" "$@"
rc=$?
printf '%s %s\n' "$(tr '\n' ' ' <"$t")" "$out" >>"$BUILD_COST_LOG"
rm -f "$t"
exit $rc
EOF
chmod +x "$launcher"

# `cpu FILE CMD...` runs CMD, its output in FILE, and prints the CPU seconds
# of it and its children; a failing CMD ends the script with its output.
cpu() {
  local out="$1" t="$scratch/time"
  shift
  if ! /usr/bin/time -q -f "%U %S" -o "$t" "$@" >"$out" 2>&1; then
    tail -n 40 "$out" >&2
    echo "failed: $*" >&2
    exit 1
  fi
  awk '{ printf "%.1f", $1 + $2 }' "$t"
}
sum() { awk 'BEGIN { s = 0; for (i = 1; i < ARGC; i++) s += ARGV[i]; printf "%.1f", s }' "$@"; }

# Prints the CPU seconds of the compiles and links in a launcher log, by top
# folder; the last line is "total SECONDS".
by_folder() {  # log, tree
  awk -v tree="$2/" '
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
      if (link) { links += cpu } else { comp[top, kind] += cpu; tops[top] = 1 }
      total += cpu
    }
    END {
      printf "  %-32s %10s %10s\n", "CPU seconds", "code", "tests"
      for (t in tops) printf "  %-32s %10.0f %10.0f\n", t, comp[t, "code"], comp[t, "tests"]
      printf "  %-32s %10.0f\n", "links", links
      printf "total %.1f\n", total
    }' "$1"
}

# Configures and builds one preset in a scratch tree (its default targets and
# any named after the tree): prints its CPU seconds by folder, and sets
# $configured and $built to the CPU seconds of each.
build_tree() {  # preset, tree, [target...]
  export BUILD_COST_LOG="$scratch/$1.log"
  : >"$BUILD_COST_LOG"
  configured="$(cpu "$scratch/$1.configure" cmake --preset "$1" -S "$root" -B "$2" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_LINKER_LAUNCHER="$launcher")"
  local t0 t1
  t0=$(date +%s)
  cpu "$scratch/$1.build" cmake --build "$2" -j "$jobs" --target all "${@:3}" >/dev/null
  t1=$(date +%s)
  by_folder "$BUILD_COST_LOG" "$2" >"$scratch/$1.folders"
  built="$(awk '$1 == "total" { print $2 }' "$scratch/$1.folders")"
  echo "== preset $1, $jobs jobs: configure $configured CPU s, build $built CPU s ($((t1 - t0)) s wall here)"
  grep -v '^total ' "$scratch/$1.folders"
}

tests_cpu() {  # tree, then ctest's arguments
  local tree="$1"
  shift
  cpu "$scratch/test.out" ctest --test-dir "$tree" -j "$jobs" --output-on-failure "$@"
}

tree="$scratch/build"
build_tree "$preset" "$tree"
[ "$preset" != default ] || goal "default build (CPU s)" "$built" 3000

if [ -n "$touched" ]; then
  # The rebuild's steps from the log, then the estimate for 2 free cores.
  mark=$(wc -l <"$BUILD_COST_LOG")
  touch "$root/$touched"
  cmake --build "$tree" -j "$jobs" >/dev/null
  tail -n +"$((mark + 1))" "$BUILD_COST_LOG" >"$scratch/rebuild.log"
  read -r compiles links rebuild < <(awk '
    function phase(sum, longest) { return sum / 2 > longest ? sum / 2 : longest }
    {
      cpu = $1 + $2
      if ($3 ~ /\.o$/) { c += cpu; n++; if (cpu > cm) cm = cpu } else { l += cpu; m++; if (cpu > lm) lm = cpu }
    }
    END { printf "%d/%.1f %d/%.1f %.1f\n", n, c, m, l, phase(c, cm) + phase(l, lm) }' \
    "$scratch/rebuild.log")
  echo "== rebuild after touching $touched: ${compiles%/*} compiles (${compiles#*/} CPU s), ${links%/*} links (${links#*/} CPU s)"
  goal "rebuild on 2 free cores, estimated from its steps' CPU (s)" "$rebuild" 30
fi

tested=0
if [ "${BUILD_COST_TESTS:-1}" != 0 ]; then
  tested="$(tests_cpu "$tree")"
  echo "== tests: $tested CPU s ($(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$scratch/test.out" | tail -n 1))"
fi

if [ "${BUILD_COST_CI:-0}" = 1 ]; then
  [ "$preset" = default ] || { echo "BUILD_COST_CI=1 measures .ci/run from the default preset" >&2; exit 1; }
  [ "${BUILD_COST_TESTS:-1}" != 0 ] || { echo "BUILD_COST_CI=1 needs the tests" >&2; exit 1; }
  parts=("default tree: configure $configured, build $built, tests $tested")
  total="$(sum "$configured" "$built" "$tested")"
  format="$(cd "$root" && cpu "$scratch/format.out" bash -c \
    "git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror")"
  alone="$(cpu "$scratch/alone.out" "$root/scripts/compile-alone" --tree "$tree" --since HEAD~1)"
  parts+=("format check $format, compile-alone $alone")
  total="$(sum "$total" "$format" "$alone")"
  missing=()
  if [ -x "$root/tools/node_modules/.bin/prism" ] && [ -x "$root/tools/node_modules/.bin/redocly" ]; then
    contract="$(CONTRACT_BUILD="$tree" cpu "$scratch/contract.out" "$root/scripts/contract-check")"
    lint="$(cpu "$scratch/lint.out" "$root/scripts/lint-openapi")"
    parts+=("contract check $contract, OpenAPI lint $lint")
    total="$(sum "$total" "$contract" "$lint")"
  else
    missing+=("the contract check and the OpenAPI lint (their tools are not installed: scripts/install-deps)")
  fi
  rm -rf "$tree"
  asan="$scratch/asan"
  build_tree asan "$asan" fuzz_all
  fuzz_targets=$(find "$asan/fuzz" -maxdepth 1 -name '*_fuzz' -type f -executable | wc -l)
  asan_tested="$(tests_cpu "$asan" -L unit)"
  fuzz=$((fuzz_targets * ${FUZZ_SECONDS:-20}))
  parts+=("asan tree: configure $configured, build $built, unit tests $asan_tested")
  parts+=("fuzz run: $fuzz_targets targets of ${FUZZ_SECONDS:-20} s each, $fuzz")
  total="$(sum "$total" "$configured" "$built" "$asan_tested" "$fuzz")"
  echo "== .ci/run, CPU seconds of its parts:"
  printf '  %s\n' "${parts[@]}"
  for m in "${missing[@]}"; do echo "  not measured: $m"; done
  goal ".ci/run (CPU s; 45 min on 2 cores)" "$total" 5400
  [ "${#missing[@]}" = 0 ] || goal ".ci/run steps that could not be measured here" "${#missing[@]}" 0 at-most
fi
goals_end
