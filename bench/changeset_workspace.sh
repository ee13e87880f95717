#!/usr/bin/env bash
# Whole-process benchmark of the changeset workspace against corvane-fake:
# `changeset download` of a version of 5,000 files (20 MB) beside `curl -s`
# of the same archive (the transfer) and its peer `curl` + `unzip -q` paired
# in the same run (goals: under 1.05x its wall, peak RSS under 2x the
# archive, under 1 second wall above the transfer), and `changeset save`
# from that workspace with 50 changed files (goal: under 300 ms for its
# change detection over the 5,000 files and the upload of the 50). The last
# rows are a save with nothing changed at 1,000, 5,000 and 50,000 files
# beside its fair peer: `git status` over a copy of the same tree without
# the workspace's own folder, plus curl of the one request such a save
# sends (the head of the changeset; the save's fixed cost is loading libcurl
# and that request, which git never pays). Goal: under 1.25x; plain `git
# status` is shown beside it. Paired rows alternate the sides round by
# round (bench/paired.py) and give the median of the rounds' ratios; the
# script exits 1 when any goal is missed. Run it pinned to the measuring
# cores (`taskset -c 0,1 ...`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"

source "$root/bench/fake.sh"
source "$root/bench/goals.sh"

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
goal "download / peer paired wall ratio" "$dratio" 1.05
goal "download peak RSS / archive" "$(awk -v k="$d_kib" -v s="$size" 'BEGIN { printf "%.2f", k * 1024 / s }')" 2
goal "download wall above the transfer (ms)" "$(awk -v d="$d" -v t="$t" 'BEGIN { printf "%.1f", d - t }')" 1000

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
goal "save of 50 changed files (ms)" "$s" 300

# Change detection alone: nothing differs, so the save stats the files,
# asks for the head and sends nothing. Each tree is saved once as a version
# of its own; git gets a committed copy of it without `.corvane`.
for files in 1000 5000 50000; do
  ws="$scratch/ws$files"
  "$bin" changeset download "$changeset" --project "$project" -o "$ws" >/dev/null
  python3 - "$ws" "$files" <<'PY'
import os, random, sys
rnd = random.Random(11)
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "tree", "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write("".join(rnd.choice("abcdefghij\n") for _ in range(256)))
PY
  "$bin" changeset save "$changeset" --project "$project" --root "$ws" -m "$files files" >/dev/null
  save="$bin changeset save $changeset --project $project --root $ws -m unchanged"
  # The requests of an unchanged save, from its debug log.
  $save --debug 2>"$scratch/debug" >/dev/null
  grep -o '^[A-Z]* /[^ ]*' "$scratch/debug" >"$scratch/sent"
  [ "$(cut -d' ' -f1 "$scratch/sent" | sort -u)" = GET ] || {
    echo "an unchanged save sent more than reads: $(tr '\n' ' ' <"$scratch/sent")" >&2; exit 1; }
  git_tree="$scratch/git$files"
  cp -a "$ws" "$git_tree"
  rm -rf "$git_tree/.corvane"
  git -C "$git_tree" init -q
  git -C "$git_tree" add -A
  git -C "$git_tree" -c user.name=b -c user.email=b@example.com -c commit.gpgsign=false \
    commit -q -m seed
  changed="$(git -C "$git_tree" status --porcelain)"
  [ -z "$changed" ] || { echo "git status finds changes: ${changed:0:200}" >&2; exit 1; }
  {
    echo '#!/bin/sh'
    echo "git -C $git_tree status --porcelain >/dev/null"
    echo "curl -s -H 'Authorization: Bearer $key' $(sed "s|^GET |$base|" "$scratch/sent" | tr '\n' ' ') >/dev/null"
  } >"$scratch/fair$files.sh"
  chmod +x "$scratch/fair$files.sh"
  mapfile -t rows < <(paired --rounds 30 --warmup 3 "$save" "$scratch/fair$files.sh" \
    "git -C $git_tree status --porcelain")
  read -r s f fratio _ <<<"${rows[0]}"
  read -r _ g gratio _ <<<"${rows[1]}"
  echo "== nothing changed, $files files ($(wc -l <"$scratch/sent") request)"
  echo "  corvane changeset save:       $s ms"
  echo "  git status + curl of the head: $f ms (paired ratio $(printf %.2f "$fratio"))"
  echo "  git status alone:              $g ms (paired ratio $(printf %.2f "$gratio"))"
  goal "save / git status + curl paired ratio" "$(printf %.2f "$fratio")" 1.25
done
goals_end
