#!/usr/bin/env bash
# Whole-process benchmark of the changeset workspace against corvane-fake:
# `changeset download` of a version of 5,000 files (20 MB) paired in the same
# run with its peer, which makes the same requests in one curl process (the
# version list, the archive, the version's file list, as the download's
# debug log shows them), unpacks the archive with `unzip -q` and writes the
# manifest's equivalent (the SHA-256 and the stat of every file). Goals:
# under 1.05x the peer's wall, peak RSS under 2x the archive, and under 1 s
# of CPU for the whole download against the reference work
# (bench/calibrate) paired in the same run. `changeset save` from that
# workspace with 50 changed files: under 300 ms of CPU for its change
# detection over the 5,000 files and the upload of the 50, against the
# reference work likewise. The last rows are a save with nothing changed at
# 1,000, 5,000 and 50,000 files beside its fair peer: `git status` over a
# copy of the same tree without the workspace's own folder, plus curl of the
# one request such a save sends (the head of the changeset; the save's fixed
# cost is loading libcurl and that request, which git never pays). Goal:
# under 1.25x; plain `git status` is shown beside it. Paired rows alternate
# the sides round by round (bench/paired.py) and give the median of the
# rounds' ratios; the script exits 1 when any goal is missed. Run it pinned to
# the measuring cores (`taskset -c 0,1 ...`).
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

paired() { python3 "$root/bench/paired.py" "$@"; }
cc -O2 -o "$scratch/peak_rss" "$root/bench/peak_rss.c"

# The requests of a download, from its debug log, and the peer that makes
# them in one curl process, each answer to a file of its own.
download="$bin changeset download $changeset --project $project -o $scratch/ws"
rm -rf "$scratch/ws"
$download --debug 2>"$scratch/debug" >/dev/null
grep -o '^[A-Z]* /[^ ]*' "$scratch/debug" >"$scratch/sent"
grep -q '^POST .*/download' "$scratch/sent" || { echo "no archive request in: $(tr '\n' ' ' <"$scratch/sent")" >&2; exit 1; }
requests=()
i=0
while read -r method path; do
  ((i == 0)) || requests+=(--next)
  requests+=(-s -H "'Authorization: Bearer $key'")
  case "$path" in
    */download) requests+=(-o "$scratch/peer.zip" -X POST -H "'Content-Type: application/json'" -d "'{}'") ;;
    *) requests+=(-o "$scratch/answer$i.json" -X "$method") ;;
  esac
  requests+=("'$base$path'")
  i=$((i + 1))
done <"$scratch/sent"
cat >"$scratch/peer.sh" <<SH
#!/bin/sh
set -e
curl ${requests[*]}
unzip -q -o $scratch/peer.zip -d $scratch/peer
cd $scratch/peer
mkdir .corvane
find . -path ./.corvane -prune -o -type f -printf '%P\\0' | xargs -0 sha256sum >.corvane/files
find . -path ./.corvane -prune -o -type f -printf '%P %s %T@ %i\\n' >.corvane/stats
SH
chmod +x "$scratch/peer.sh"
rm -rf "$scratch/peer"
"$scratch/peer.sh"
[ "$(find "$scratch/peer" -path "$scratch/peer/.corvane" -prune -o -type f -print | wc -l)" = \
  "$(find "$scratch/ws" -path "$scratch/ws/.corvane" -prune -o -type f -print | wc -l)" ] || {
  echo "the peer unpacked another number of files than the download" >&2; exit 1; }
size="$(stat -c %s "$scratch/peer.zip")"
mapfile -t rows < <(paired --rounds 10 --prepare "rm -rf $scratch/ws" \
  --prepare-peer "rm -rf $scratch/peer $scratch/peer.zip" "$download" "$scratch/peer.sh" "$calibrate")
read -r d p dratio dcpu pcpu _ <<<"${rows[0]}"
read -r _ _ _ _ _ _ _ dcalib <<<"${rows[1]}"
rm -rf "$scratch/peer"
p_kib="$("$scratch/peak_rss" "$scratch/peer.sh")"
rm -rf "$scratch/ws"
d_kib="$("$scratch/peak_rss" "$bin" changeset download "$changeset" --project "$project" -o "$scratch/ws")"
echo "archive:                          $((size / 1024)) KiB, $(wc -l <"$scratch/sent") requests"
echo "the peer (curl, unzip -q, hashes): $p ms (CPU $pcpu ms), peak RSS $((p_kib / 1024)) MiB"
echo "corvane changeset download:       $d ms (CPU $dcpu ms), peak RSS $((d_kib / 1024)) MiB"
goal "download / peer paired wall ratio" "$dratio" 1.05
goal "download peak RSS / archive" "$(awk -v k="$d_kib" -v s="$size" 'BEGIN { printf "%.2f", k * 1024 / s }')" 2
cpu_goal "download" "$dcalib" 1000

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
read -r s _ _ scpu _ _ _ scalib < <(paired --rounds 10 --warmup 1 --prepare "python3 $scratch/touch.py $scratch/ws" \
  "$bin changeset save $changeset --project $project --root $scratch/ws -m change" "$calibrate")
echo "corvane changeset save (50 of 5,000 changed): $s ms (CPU $scpu ms)"
cpu_goal "save of 50 changed files" "$scalib" 300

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
