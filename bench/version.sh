#!/usr/bin/env bash
# Whole-process benchmark of start-up: `corvane --version`, `corvane --help`
# and `corvane config show`, each timed in pairs with a peer in the same run
# (bench/paired.py: the two alternate, round by round).
#
# Budget: under 0.15x the same gh command (`gh --version`, `gh --help`,
# `gh config list`) where gh is installed, under 3.4x /bin/true always (the
# gh budget taken through the machine it was set on, where `gh --version`
# took 22.5x /bin/true: 135 ms and 6 ms), and under 8 MiB peak RSS; the
# script exits 1 when any is missed. The ratios to a C++ hello (built here)
# show what the program adds to the C++ runtime, and `--help` and
# `config show` are paired with `--version` too. Also lists the shared libraries loaded at start (libcurl,
# OpenSSL and libzip are opened at first use instead, so they must not
# appear).
#
#   bench/version.sh [path/to/corvane] [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "${1:-$root/build/default/cmd/corvane/corvane}")"
runs="${2:-300}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/peak_rss" "$root/bench/peak_rss.c"
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$work/hello.cpp"
c++ -O2 -o "$work/hello" "$work/hello.cpp"

# A throwaway home with one deployment, so that `config show` has settings.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME/corvane"
printf 'CORVANE_BASE_URL=https://corvane.example\nCORVANE_API_KEY=cv_bench_0123456789\n' \
  >"$XDG_CONFIG_HOME/corvane/.env"
chmod 600 "$XDG_CONFIG_HOME/corvane/.env"
cd "$work"

echo "== loaded at start: $(ldd "$bin" | awk '$1 !~ /^linux-vdso/ { print $1 }' | tr '\n' ' ')"

source "$root/bench/goals.sh"
gh="$(command -v gh || true)"
[ -n "$gh" ] || echo "== gh is not installed here: no gh rows, /bin/true is the peer of every row"

# Each command line beside /bin/true, its own gh peer where gh is installed,
# a C++ hello and (for the others) `--version`, all in one paired run.
declare -A gh_peer=(["--version"]="--version" ["--help"]="--help" ["config show"]="config list")
for args in "--version" "--help" "config show"; do
  peers=(/bin/true "$work/hello")
  [ "$args" = "--version" ] || peers+=("$bin --version")
  [ -z "$gh" ] || peers+=("$gh ${gh_peer[$args]}")
  mapfile -t rows < <(python3 "$root/bench/paired.py" --rounds "$runs" --warmup 5 "$bin $args" "${peers[@]}")
  kib=0
  for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2086
    k="$("$work/peak_rss" "$bin" $args)"
    ((k > kib)) && kib=$k
  done
  echo "== corvane $args"
  # Fields: ours_ms peer_ms ratio ours_cpu peer_cpu ours_faults peer_faults cpu_ratio.
  for i in "${!peers[@]}"; do
    read -r o p ratio ocpu pcpu of pf _ <<<"${rows[$i]}"
    name="${peers[$i]/#$work\/hello/a C++ hello}"
    name="${name/#$bin/corvane}"
    printf '  beside %s: %.2f ms (CPU %.2f ms, %d faults) to %.2f ms (CPU %.2f ms, %d faults), paired ratio %.2f\n' \
      "$name" "$o" "$ocpu" "$of" "$p" "$pcpu" "$pf" "$ratio"
    case "${peers[$i]}" in
      /bin/true) goal "wall ratio to /bin/true" "$ratio" 3.4 ;;
      "$gh "*) goal "wall ratio to ${name/#$gh/gh}" "$ratio" 0.15 ;;
    esac
  done
  goal "peak RSS (MiB)" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')" 8
done
goals_end
