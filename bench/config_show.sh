#!/usr/bin/env bash
# Whole-process benchmark of `corvane config show` over a user settings file
# of 100,000 lines (25,000 distinct keys, a repeated quoted one, comments and
# blank lines, under the 1 MiB ceiling): loading must stay linear in the
# file. Budget: under 100 ms of CPU, measured against the reference work
# (bench/calibrate) paired with it round by round in the same run
# (bench/paired.py), so that the machine's load weighs on both; the script
# exits 1 above it. The wall time is shown beside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
source "$root/bench/goals.sh"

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
# A run that fails (a settings file refused) fails the script.
read -r wall cwall _ cpu ccpu _ _ ratio < <(env -i HOME="$home" PATH="$PATH" \
  python3 "$root/bench/paired.py" --rounds 20 --warmup 3 "$bin config show" "$calibrate")
printf '  corvane: %.1f ms (CPU %.1f ms); the reference work: %.1f ms (CPU %.1f ms)\n' \
  "$wall" "$cpu" "$cwall" "$ccpu"
cpu_goal "config show" "$ratio" 100
goals_end
