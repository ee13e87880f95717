#!/usr/bin/env bash
# Whole-process benchmark of the changeset workspace against corvane-fake:
# `changeset download` of a version of 5,000 files (20 MB) beside `curl -s`
# of the same archive (the transfer) and its peer `curl` + `unzip -q` paired
# in the same run (goal: under 1.05x its wall, peak RSS under 2x the
# archive), and `changeset save` from that
# workspace with 50 changed files. Budget: the download under 1 second wall
# above the transfer; save (its change detection over the 5,000 files, and
# the upload of the 50) under 300 ms. The last row is a save with nothing
# changed beside `git status` in the same tree: budget under 1.5x. Paired
# rows alternate the two sides round by round (bench/paired.py) and give
# the median of the rounds' ratios; the script exits 1 when a paired goal
# is missed. Run it pinned to the measuring cores (`taskset -c 0,1 ...`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"

source "$root/bench/fake.sh"

export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key" CORVANE_ALLOW_INSECURE_HTTP=true
project="6650a1b2-c3d4-4e5f-8102-030100000001"    # fastjson
changeset="3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e901"  # its SIMD changeset

# A version of 5,000 files of 4 KiB each, saved through the program itself.
"$bin" changeset download "$changeset" --project "$project" -o "$scratch/seed" >/dev/null
python3 - "$scratch/seed" <<'PY'
import os, random, sys
rnd = random.Random(7)
for i in range(5000):
    d = os.path.join(sys.argv[1], "bulk", "d%02d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "w") as f:
        f.write("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz\n") for _ in range(4096)))
PY
"$bin" changeset save "$changeset" --project "$project" --root "$scratch/seed" -m "5,000 files" >/dev/null

median() {  # the median wall time in ms of the command, with an optional --prepare
  local out="$scratch/h.json"
  hyperfine --warmup 1 --runs 10 -N --style none --export-json "$out" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$out"
}

url="$base/quillmont-strell/api/code/projects/$project/changesets/$changeset/versions/download"
t="$(median "curl -s -o $scratch/archive.zip -X POST -H 'Authorization: Bearer $key' -H 'Content-Type: application/json' -d '{}' $url")"
size="$(stat -c %s "$scratch/archive.zip")"
# The peer, paired in the same run: curl of the archive, then unzip -q of it;
# each side starts from no folder.
cat >"$scratch/peer.sh" <<SH
#!/bin/sh
set -e
curl -s -o $scratch/peer.zip -X POST -H 'Authorization: Bearer $key' -H 'Content-Type: application/json' -d '{}' $url
unzip -q -o $scratch/peer.zip -d $scratch/peer
SH
chmod +x "$scratch/peer.sh"
cc -O2 -o "$scratch/peak_rss" "$root/bench/peak_rss.c"
paired() { python3 "$root/bench/paired.py" "$@"; }
read -r d p dratio _ _ < <(paired --rounds 10 --prepare "rm -rf $scratch/ws" \
  --prepare-peer "rm -rf $scratch/peer $scratch/peer.zip" \
  "$bin changeset download $changeset --project $project -o $scratch/ws" "$scratch/peer.sh")
rm -rf "$scratch/peer"
p_kib="$("$scratch/peak_rss" "$scratch/peer.sh")"
rm -rf "$scratch/ws"
d_kib="$("$scratch/peak_rss" "$bin" changeset download "$changeset" --project "$project" -o "$scratch/ws")"
echo "archive:                          $((size / 1024)) KiB"
echo "curl -s of the archive:           $t ms"
echo "curl + unzip -q (the peer):       $p ms, peak RSS $((p_kib / 1024)) MiB"
echo "corvane changeset download:       $d ms, peak RSS $((d_kib / 1024)) MiB  (above the transfer: $(python3 -c "print('%.1f' % ($d - $t))") ms)"
python3 -c "import sys; r,dk,sz=map(float,sys.argv[1:]); print('download / peer: paired ratio %.2fx wall (goal under 1.05x), peak RSS %.2fx the archive (goal under 2x)' % (r, dk*1024/sz))" "$dratio" "$d_kib" "$size"

# 50 changed files before every save.
cat >"$scratch/touch.py" <<'PY'
import os, sys, time
root = sys.argv[1]
stamp = str(time.time_ns())
for i in range(0, 5000, 100):
    p = os.path.join(root, "bulk", "d%02d" % (i % 50), "f%04d.txt" % i)
    with open(p, "a") as f:
        f.write(stamp + "\n")
PY
"$bin" changeset download "$changeset" --project "$project" -o "$scratch/ws" --force >/dev/null
s="$(median --prepare "python3 $scratch/touch.py $scratch/ws" "$bin changeset save $changeset --project $project --root $scratch/ws -m change")"
echo "corvane changeset save (50 of 5,000 changed): $s ms"

# Change detection alone: nothing differs, so the save stats the 5,000
# files, asks for the head and sends nothing. Its peer is `git status` over
# the same tree (committed, so git too finds nothing), each pair run back to
# back in alternating order; the ratio is the median of the pairs' ratios.
"$bin" changeset save "$changeset" --project "$project" --root "$scratch/ws" -m change >/dev/null 2>&1
git -C "$scratch/ws" init -q
git -C "$scratch/ws" add -A
git -C "$scratch/ws" -c user.name=b -c user.email=b@example.com -c commit.gpgsign=false \
  commit -q -m seed
changed="$(git -C "$scratch/ws" status --porcelain)"
[ -z "$changed" ] || { echo "git status finds changes in the workspace: ${changed:0:200}" >&2; exit 1; }
read -r s g sratio _ _ < <(paired --rounds 30 --warmup 3 \
  "$bin changeset save $changeset --project $project --root $scratch/ws -m unchanged" \
  "git -C $scratch/ws status --porcelain")
echo "git status (nothing changed):                 $g ms"
echo "corvane changeset save (nothing changed):     $s ms  (paired ratio $(printf %.2f "$sratio"), goal under 1.5x)"
python3 -c "import sys; d,s=map(float,sys.argv[1:]); sys.exit(0 if d < 1.05 and s < 1.5 else 1)" "$dratio" "$sratio"
