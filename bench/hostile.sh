#!/usr/bin/env bash
# The program against answers that try to exhaust it (corvane-fake --hostile),
# and its JSON reader against the worst-shaped documents beside `jq .`.
# Budgets:
#   - any document within the 256 MiB body ceiling: peak memory under 20x
#     the body (above the reader's own start, a body counted from 64 KiB up
#     as the reader counts it), or a clear error naming the limit (exit 1),
#     never a crash;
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

echo "== worst-shaped documents: peak RSS of the reader and of jq ."
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
n = 3_000_000  # about 9 MB each, the size of the page that once took 4.3 GB
shapes = {
    "empty-objects": '{"docs":[' + ",".join(["{}"] * n) + "]}",
    "empty-arrays": "[" + ",".join(["[]"] * n) + "]",
    "short-strings": "[" + ",".join(['"a"'] * n) + "]",
    "small-numbers": "[" + ",".join(["1"] * n) + "]",
    "deep-nesting": "[" * 1000 + "]" * 1000,
    "records": '{"docs":[' + ",".join(['{"id":"p%d","name":"n"}' % i for i in range(n // 8)]) + "]}",
}
for name, text in shapes.items():
    open(f"{w}/{name}.json", "w").write(text)
PY
# The reader's own start (a document of two bytes), which the budget of a
# body's decoding does not count.
printf '[]' >"$work/floor.json"
floor="$("$rss" "$reader" "$work/floor.json")"
rm -f "$work/floor.json"
verdicts=()
printf "%-14s %10s %12s %8s %12s  %s\n" shape "body KiB" "reader KiB" ratio "jq . KiB" "reader says"
for f in "$work"/*.json; do
  name="$(basename "$f" .json)"
  body=$(( $(stat -c %s "$f") / 1024 ))
  r="$("$rss" "$reader" "$f")"
  set +e
  "$reader" "$f" >"$work/says" 2>&1
  code=$?
  set -e
  says="$(head -c 90 "$work/says")"
  if command -v jq >/dev/null; then j="$("$rss" "$(command -v jq)" . "$f")"; else j="-"; fi
  printf "%-14s %10d %12d %8s %12s  %s\n" "$name" "$body" "$r" \
    "$(python3 -c "print('%.1fx' % ($r/max($body,1)))")" "$j" "$says"
  # Counted as the reader counts a body: from 64 KiB up.
  verdicts+=("$name $code $(awk -v r="$r" -v f="$floor" -v b="$body" 'BEGIN { printf "%.1f", (r - f) / (b > 64 ? b : 64) }')")
done
# A refusal (exit 1, its error) holds the budget; a read that succeeds holds
# it under 20x its body; anything else is a crash.
for v in "${verdicts[@]}"; do
  read -r name code ratio <<<"$v"
  goal "$name: exit code (0 read, 1 refused)" "$code" 1 at-most
  [ "$code" != 0 ] || goal "$name: reader peak above its start / body" "$ratio" 20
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
goal "peak RSS / body (9 MB) or a refusal naming the limit" \
  "$(if grep -q "times its size" <<<"$said"; then echo 0; else awk -v k="$kib" 'BEGIN { printf "%.1f", k / 8800 }'; fi)" 20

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
