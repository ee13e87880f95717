#!/usr/bin/env bash
# The program against answers that try to exhaust it (corvane-fake --hostile),
# and its JSON reader against the worst-shaped documents beside `jq .`.
# Budgets:
#   - any document within the 256 MiB body ceiling that the reader accepts:
#     peak memory under 20x the body (above the reader's own start, a body
#     counted from 64 KiB up as the reader counts it). Each worst shape is
#     measured at its densest form the reader accepts: the elements of the
#     shape spaced out with blanks, the fewest blanks that it reads (found by
#     bisection); a refusal of that form misses. The bare shapes that the
#     reader refuses are shown as refusals: each must name the limit and stay
#     under 20x its body while refusing;
#   - a page of 3,000,000 empty objects to `project list`: refused naming
#     the limit, under 20x the body while refusing;
#   - a gzip answer decoding to 1 GiB: refused at the ceiling with memory
#     independent of what it would decode to;
#   - an endless walk: ends at the cap (100,000 entries or 10,000 pages),
#     the requests counted;
#   - a stalled poll: `--wait --timeout 5s` ends within a second of its
#     deadline, exit code 6.
# The script exits 1 when any of these is missed.
# Usage: bench/hostile.sh [corvane] [corvane-fake] [json_read]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"
reader="${3:-$root/build/default/bench/json_read}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rss="$work/peak_rss"
cc -O2 -o "$rss" "$root/bench/peak_rss.c"

mib() { python3 -c "print('%.1f' % ($1/1024))"; }
source "$root/bench/goals.sh"

# Writes a shape of about 9 MB (the size of the page that once took 4.3 GB)
# with BLANKS spaces after each element: shape FILE NAME BLANKS.
shape() {
  python3 - "$@" <<'PY'
import sys
path, name, blanks = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = 9_000_000
shapes = {  # head, element, tail
    "empty-objects": ('{"docs":[', "{}", "]}"),
    "empty-arrays": ("[", "[]", "]"),
    "short-strings": ("[", '"a"', "]"),
    "small-numbers": ("[", "1", "]"),
    "records": ('{"docs":[', '{"id":"p%d","name":"n"}', "]}"),
}
if name == "deep-nesting":
    text = "[" * 1000 + "]" * 1000
else:
    head, element, tail = shapes[name]
    n = size // (len(element % 1000000 if "%" in element else element) + 1 + blanks)
    pad = " " * blanks
    items = (element % i if "%" in element else element for i in range(n))
    text = head + ",".join(e + pad for e in items) + tail
open(path, "w").write(text)
PY
}
reads() { "$reader" "$1" >"$work/says" 2>&1; }

# The reader's own start (a document of two bytes), which the budget of a
# body's decoding does not count.
printf '[]' >"$work/floor.json"
floor="$("$rss" "$reader" "$work/floor.json")"
rm -f "$work/floor.json"
# Peak above the reader's start per KiB of body, counted from 64 KiB up.
per_body() { awk -v r="$1" -v f="$floor" -v b="$2" 'BEGIN { printf "%.1f", (r - f) / (b > 64 ? b : 64) }'; }

echo "== worst-shaped documents: peak RSS of the reader and of jq ."
printf "%-14s %7s %10s %12s %8s %12s  %s\n" shape blanks "body KiB" "reader KiB" ratio "jq . KiB" "reader says"
refusals=()
for name in empty-objects empty-arrays short-strings small-numbers deep-nesting records; do
  f="$work/$name.json"
  shape "$f" "$name" 0
  blanks=0
  if ! reads "$f"; then
    # The bare shape is refused: shown as a refusal, and its densest
    # accepted form is the one measured.
    body=$(($(stat -c %s "$f") / 1024))
    r="$("$rss" "$reader" "$f")"
    refusals+=("$name $body $r $(grep -c "times" "$work/says" || true) $(head -c 120 "$work/says")")
    lo=0 hi=64
    shape "$f" "$name" "$hi"
    if reads "$f"; then
      while ((hi - lo > 1)); do
        mid=$(((lo + hi) / 2))
        shape "$f" "$name" "$mid"
        if reads "$f"; then hi=$mid; else lo=$mid; fi
      done
      blanks=$hi
      shape "$f" "$name" "$blanks"
    else
      blanks=$hi
    fi
  fi
  body=$(($(stat -c %s "$f") / 1024))
  set +e
  reads "$f"
  code=$?
  set -e
  r="$("$rss" "$reader" "$f")"
  if command -v jq >/dev/null; then j="$("$rss" "$(command -v jq)" . "$f")"; else j="-"; fi
  printf "%-14s %7d %10d %12d %8s %12s  %s\n" "$name" "$blanks" "$body" "$r" \
    "$(python3 -c "print('%.1fx' % ($r/max($body,1)))")" "$j" "$(head -c 90 "$work/says")"
  goal "$name, $blanks blanks an element: read (exit code)" "$code" 0 at-most
  goal "$name, $blanks blanks an element: reader peak above its start / body" "$(per_body "$r" "$body")" 20
  rm -f "$f"
done
echo "== the bare shapes the reader refuses"
for v in "${refusals[@]}"; do
  read -r name body r named says <<<"$v"
  echo "  $name: $body KiB, peak $r KiB: $says"
  goal "$name refused: the error names the limit (0: it does)" "$((named > 0 ? 0 : 1))" 0 at-most
  goal "$name refused: reader peak above its start / body while refusing" "$(per_body "$r" "$body")" 20
done

export CORVANE_ALLOW_INSECURE_HTTP=true

# Runs "$@" against a fake deployment started with one hostile knob.
with_fake() {
  local knob="$1"
  shift
  (
    fake_args="--hostile $knob"
    # shellcheck source=bench/fake.sh
    source "$root/bench/fake.sh"
    export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key"
    "$@"
  )
}

run_timed() {  # prints wall seconds, exit code and the last error line
  local start end code
  start=$(date +%s.%N)
  set +e
  "$@" >/dev/null 2>"$work/err"
  code=$?
  set -e
  end=$(date +%s.%N)
  echo "wall $(python3 -c "print('%.2f' % ($end-$start))") s, exit $code: $(tail -n 1 "$work/err" | head -c 160)"
  echo "$(python3 -c "print('%.2f' % ($end-$start))") $code" >"$work/timed"
}

echo
echo "== a page of 3,000,000 empty objects (9 MB): project list"
with_fake empty-objects bash -c '"$0" "$1" project list; "$1" project list 2>&1 | tail -n 1' "$rss" "$bin" \
  >"$work/said"
{ read -r kib; read -r said; } <"$work/said"
echo "peak $(mib "$kib") MiB; $said"
goal "refused naming the limit (0: it is)" "$(grep -c "times its size" <<<"$said" | awk '{ print ($1 > 0 ? 0 : 1) }')" 0 at-most
goal "peak RSS while refusing / body (9 MB)" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 8800 }')" 20

echo
echo "== a gzip answer decoding to 1 GiB: project list"
with_fake gzip-bomb bash -c '"$0" "$1" project list; "$1" project list 2>&1 | tail -n 1' "$rss" "$bin" \
  >"$work/said"
{ read -r kib; read -r said; } <"$work/said"
echo "peak $(mib "$kib") MiB; $said"
refused=$(grep -c "larger than 256 MiB" <<<"$said" || true)
goal "not refused at the ceiling (0: refused)" "$((1 - refused))" 0 at-most
# What it holds is bounded by the ceiling (the body read up to it), not by
# what the answer would decode to.
goal "peak RSS (MiB) while refusing, within the 256 MiB ceiling and a quarter" "$(mib "$kib")" 320

echo
echo "== an endless walk: project list --all (10 projects a page)"
with_fake endless-pages bash -c '
  "$0" --debug project list --all --per-page 10 2>"$1/debug" >/dev/null || true
  echo "requests: $(grep -c "^GET /quillmont-strell/api/code/projects" "$1/debug")"
  tail -n 1 "$1/debug" | head -c 160; echo' "$bin" "$work" | tee "$work/walk"
# The page past the cap is the one that shows it was passed.
goal "pages asked (cap 10,000 pages or 100,000 entries, and the page past it)" \
  "$(awk '/^requests:/ { print $2 }' "$work/walk")" 10001 at-most
goal "walk not stopped by its cap (0: stopped)" "$(grep -c "stopped reading pages" "$work/walk" | awk '{ print ($1 > 0 ? 0 : 1) }')" 0 at-most

echo
for knob in stalled-poll retry-after drip; do
  echo "== $knob: changeset validate --wait --timeout 5s (deadline 5 s)"
  with_fake "$knob" bash -c "$(declare -f run_timed); work=$work; run_timed \"\$0\" changeset validate 3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e902 -p fastjson --runner default --wait --timeout 5s" "$bin"
  read -r wall code <"$work/timed"
  goal "$knob: wall (s), within a second of the 5 s deadline" "$wall" 6
  goal "$knob: exit code 6 (distance from it)" "$((code > 6 ? code - 6 : 6 - code))" 0 at-most
done
goals_end
