#!/usr/bin/env bash
# Whole-process benchmark of `corvane --version` and `corvane --help`:
# median wall time (hyperfine) and peak RSS (GNU time, or /proc-based fallback).
# Budget: median under 5 ms, peak RSS under 10 MiB. Also lists the shared
# libraries loaded at start (libcurl, OpenSSL and libzip are opened at first
# use instead, so they must not appear).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"

rss="$(mktemp -d)/peak_rss"
cc -O2 -o "$rss" "$root/bench/peak_rss.c"

echo "== loaded at start: $(ldd "$bin" | awk '$1 !~ /^linux-vdso/ { print $1 }' | tr '\n' ' ')"

for args in "--version" "--help"; do
  echo "== corvane $args"
  out="$(mktemp)"
  hyperfine --warmup 20 --runs 200 -N -i --style none --export-json "$out" "$bin $args" >/dev/null
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("  median wall: %.2f ms" % (r["median"]*1000))' "$out"
  kib="$("$rss" "$bin" $args)"
  awk -v k="$kib" 'BEGIN { printf "  peak RSS: %.1f MiB\n", k / 1024 }'
done
