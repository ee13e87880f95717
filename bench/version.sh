#!/usr/bin/env bash
# Whole-process benchmark of start-up: `corvane --version`, `corvane --help`
# and `corvane config show`, each timed in pairs with a peer in the same run
# (bench/paired.py: the two alternate, round by round).
#
# Budget: under 0.15x `gh --version` and under 8 MiB peak RSS. Where gh is
# installed it is the peer; else the peer is /bin/true, and the goal is the
# same budget taken through the machine the budget was set on, where
# `gh --version` took 22.5x /bin/true (135 ms and 6 ms): under 3.4x /bin/true.
# The ratio to a C++ hello (built here) shows what the program adds to the
# C++ runtime. Also lists the shared libraries loaded at start (libcurl,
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

if gh="$(command -v gh)"; then
  peer=("$gh" --version)
  peer_name="gh --version"
  goal=0.15
else
  peer=(/bin/true)
  peer_name="/bin/true (no gh here)"
  goal=3.4
fi

paired() { python3 "$root/bench/paired.py" --rounds "$runs" --warmup 5 "$@"; }
for args in "--version" "--help" "config show"; do
  out="$(paired "$bin $args" "${peer[*]}")"
  hello="$(paired "$bin $args" "$work/hello")"
  kib=0
  for _ in 1 2 3 4 5; do
    # shellcheck disable=SC2086
    k="$("$work/peak_rss" "$bin" $args)"
    ((k > kib)) && kib=$k
  done
  echo "== corvane $args"
  # Fields: ours_ms peer_ms ratio ours_cpu peer_cpu ours_faults peer_faults.
  awk -v peer="$peer_name" -v goal="$goal" -v kib="$kib" '{
      printf "  median wall: %.2f ms beside %s %.2f ms: ratio %.2f (goal: under %s) %s\n",
        $1, peer, $2, $3, goal, ($3 < goal ? "ok" : "OVER")
      printf "  median CPU: %.2f ms beside %.2f ms\n", $4, $5
      printf "  peak RSS: %.1f MiB (goal: under 8 MiB) %s; page faults: %d (peer %d)\n",
        kib / 1024, (kib < 8192 ? "ok" : "OVER"), $6, $7
    }' <<<"$out"
  awk '{
      printf "  beside a C++ hello (%.2f ms, %.2f ms CPU, %d faults): ratio %.2f, %+.2f ms, %+.2f ms CPU, %+d faults\n",
        $2, $5, $7, $3, $1 - $2, $4 - $5, $6 - $7
    }' <<<"$hello"
done
