#!/usr/bin/env bash
# Whole-process benchmark of `corvane config show` over a user settings file
# of 100,000 lines (25,000 distinct keys, a repeated quoted one, comments and
# blank lines, under the 1 MiB ceiling):
# loading must stay linear in the file. Budget: median wall under 100 ms (the
# script exits 1 above it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/corvane"
python3 - "$home/.config/corvane/.env" <<'PY'
import sys
lines = ["CORVANE_BASE_URL=https://corvane.example", "CORVANE_API_KEY=bench-key-0123456789"]
i = 0
while len(lines) < 100000:
    k = i % 4
    if k == 0:
        lines.append("B%05d=%d" % (i // 4, i % 10))
    elif k == 1:
        lines.append("X='a b'")
    elif k == 2:
        lines.append("# n")
    else:
        lines.append("")
    i += 1
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY

echo "== corvane config show, $(wc -l <"$home/.config/corvane/.env") lines"
out="$(mktemp)"
env -i HOME="$home" PATH="$PATH" hyperfine --warmup 3 --runs 20 -N --style none \
  --export-json "$out" "$bin config show" >/dev/null
source "$root/bench/goals.sh"
goal "median wall (ms)" "$(python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$out")" 100
rm -f "$out"
goals_end
