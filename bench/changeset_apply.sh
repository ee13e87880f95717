#!/usr/bin/env bash
# Whole-process benchmark of `corvane changeset apply` with a 30 MB unified
# diff against corvane-fake: a diff that rewrites every line of a file of
# 1,000,000 lines (about 15 MB each way), so the patch is read, parsed,
# applied to the stored file and the result uploaded. Budget: peak resident
# memory under 5x the patch's size. Wall time is shown beside it.
# PATCH_MB scales the file (default 30).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"
mb="${PATCH_MB:-30}"

source "$root/bench/fake.sh"

export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key" CORVANE_ALLOW_INSECURE_HTTP=true
project="6650a1b2-c3d4-4e5f-8102-030100000001"    # fastjson
changeset="3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e901"  # its SIMD changeset

rss="$scratch/peak_rss"
cc -O2 -o "$rss" "$root/bench/peak_rss.c"

# The stored file, saved through the program itself, and the diff that
# changes every one of its lines.
python3 - "$scratch" "$mb" <<'PY'
import os, sys
scratch, mb = sys.argv[1], int(sys.argv[2])
lines = mb * 1000000 // 30  # a diff line is about 15 bytes, one removed and one added per line
with open(os.path.join(scratch, "big.txt"), "w") as f:
    for i in range(lines):
        f.write("line %08d\n" % i)
with open(os.path.join(scratch, "big.diff"), "w") as f:
    f.write("--- a/big.txt\n+++ b/big.txt\n@@ -1,%d +1,%d @@\n" % (lines, lines))
    for i in range(lines):
        f.write("-line %08d\n+LINE %08d\n" % (i, i))
PY
"$bin" changeset save "$changeset" big.txt --root "$scratch" --project "$project" -m "big file" >/dev/null

size="$(stat -c %s "$scratch/big.diff")"
start="$(date +%s.%N)"
kib="$("$rss" "$bin" changeset apply "$changeset" --project "$project" --patch "$scratch/big.diff" -m "every line")"
end="$(date +%s.%N)"
"$bin" changeset cat "$changeset" big.txt --project "$project" >"$scratch/after.txt"
head -n 1 "$scratch/after.txt" | grep -q "^LINE 00000000$" || { echo "the patch was not applied" >&2; exit 1; }
python3 - "$size" "$kib" "$start" "$end" <<'PY'
import sys
size, kib, start, end = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ratio = kib * 1024 / size
print("patch:                      %.1f MiB" % (size / 1048576))
print("corvane changeset apply:    %.2f s wall, peak RSS %.1f MiB, %.2fx the patch (budget: under 5x)"
      % (end - start, kib / 1024, ratio))
sys.exit(0 if ratio < 5 else 1)
PY
