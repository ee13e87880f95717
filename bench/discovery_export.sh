#!/usr/bin/env bash
# Whole-process benchmark of `corvane discovery export` (JSON) and of
# `corvane discovery metrics --output-format csv` on a run of 100,000
# measurement values served by corvane-fake's seeded large data set: median
# wall time, peak resident memory, and the bytes the client received (the
# answer bodies the fake served to one run), with the ratio of the two.
# Budget: under 2 s wall and peak memory under 5x the bytes received. The
# client's own CPU time is shown beside the wall time, which also holds the
# fake's. The metrics CSV is paired in the same run with its peer: curl of
# the run, its versions and the metrics, then one `curl` of every page of the
# values piped into one `jq` that joins them and writes the same CSV, byte
# for byte (checked with cmp). Goals: peak memory under 2x the peer's, wall
# time kept below the peer's, as the median ratio of alternating rounds. The
# script exits 1 when any goal is missed. Run it pinned to the measuring
# cores (`taskset -c 0,1 ...`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"
values="${VALUES:-100000}"
run="66f1d1000000000000000001"

fake_args="--large-discovery $values --seed 7"
source "$root/bench/fake.sh"
export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="bench-key" CORVANE_ALLOW_INSECURE_HTTP=true

rss="$scratch/peak_rss"
cc -O2 -o "$rss" "$root/bench/peak_rss.c"
bytes() { curl -s "$base/quillmont-strell/__bench/bytes" | python3 -c 'import json,sys; print(json.load(sys.stdin)["bytes"])'; }

result=""  # the last measure's median wall time and peak RSS in KiB
measure() {  # label, then the command line
  local label="$1"
  shift
  "$@" >/dev/null 2>&1 || { echo "$label: the command failed" >&2; return 1; }
  local before after received kib
  before="$(bytes)"
  kib="$("$rss" "$@")"
  after="$(bytes)"
  received=$((after - before))
  hyperfine --warmup 1 --runs 5 -N -i --style none --export-json "$scratch/h.json" \
    "$(printf '%q ' "$@")" >/dev/null 2>&1
  python3 - "$label" "$scratch/h.json" "$kib" "$received" <<'PY'
import json, sys
label, h, kib, received = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
r = json.load(open(h))["results"][0]
print("%-34s median %.3f s (client CPU %.3f s), peak RSS %.1f MiB, received %.1f MiB, RSS/received %.2fx"
      % (label, r["median"], r["user"] + r["system"], kib / 1024, received / 1048576, kib * 1024 / max(received, 1)))
PY
  result="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$scratch/h.json") $kib"
  read -r wall _ <<<"$result"
  per_byte="$(awk -v k="$kib" -v r="$received" 'BEGIN { printf "%.2f", k * 1024 / (r > 0 ? r : 1) }')"
}
# The program's own budget: under 2 s wall, peak memory under 5x what it received.
budget() {
  goal "median wall (s)" "$(printf %.3f "$wall")" 2
  goal "peak RSS / bytes received" "$per_byte" 5
}

source "$root/bench/goals.sh"
measure "discovery export (json):" "$bin" --output-format json discovery export "$run"
budget
measure "discovery metrics (csv):" "$bin" --output-format csv discovery metrics "$run"
budget
ours="$result"

# The peer writes the same CSV: curl of the run, its versions and the
# project's metrics, jq for the search's filter, one curl of every page of
# the values piped into one jq that joins them and writes the rows.
project="66f0a1b2-c3d4-4e5f-8102-0301000000ff"
code="$base/quillmont-strell/api/code"
search="$code/projects/$project/metric/values/search"
pages=$(((values + 199) / 200))
cat >"$scratch/peer.sh" <<SH
#!/bin/sh
set -e
d=\$(mktemp -d)
trap 'rm -rf "\$d"' EXIT
curl -s -H 'Authorization: Bearer bench-key' -o "\$d/run.json" "$code/discovery/runs/$run" \\
  -o "\$d/versions.json" "$code/discovery/runs/$run/versions?page=1&perPage=200" \\
  -o "\$d/metrics.json" "$code/projects/$project/metrics?page=1&perPage=200"
echo run_id,id,is_baseline,version_number,version_id,experiment_id,observation_group_id,observation_id,metric_id,metric_name,source,unit,higher_is_better,value,created_at
jq -c '{groupIds: ([.[0].baselineGroupId] + [.[1].docs[].observationGroupId | select(. != "")])}' \\
  -s "\$d/run.json" "\$d/versions.json" >"\$d/filter.json"
curl -s -X POST -H 'Authorization: Bearer bench-key' -H 'Content-Type: application/json' \\
  -d @"\$d/filter.json" \$(seq -f "$search?page=%.0f&perPage=200" 1 $pages) |
  jq -r --slurpfile run "\$d/run.json" --slurpfile versions "\$d/versions.json" \\
    --slurpfile metrics "\$d/metrics.json" -f "$scratch/rows.jq"
SH
cat >"$scratch/rows.jq" <<'JQ'
# A field as a CSV writes it: quoted when it holds a comma, a quote or a line
# break, or starts with a space; a text that a spreadsheet would read as a
# formula gets an apostrophe first.
def formula: if test("^[=+\\-@\t\r]") then "'" + . else . end;
def q: if test("[,\"\r\n]|^ ") then "\"" + gsub("\""; "\"\"") + "\"" else . end;
def opt: if . == null then "" else tostring end;
$run[0] as $r
| (reduce ($versions[0].docs[] | select(.observationGroupId != "")) as $v ({};
    .[$v.observationGroupId] = $v)) as $byGroup
| (reduce ($r.metricsSchema[]) as $d ({}; .[$d.metricId] = {source: $d.source})) as $schema
| (reduce ($metrics[0].docs[]) as $m ($schema;
    .[$m.id] += {name: $m.name, unit: $m.unit, higherIsBetter: $m.higherIsBetter})) as $meta
| .docs[]
  | . as $x
  | ($meta[$x.metricId] // {}) as $m
  | ($byGroup[$x.observation.groupId] // null) as $v
  | [ ($r.id | formula), ($x.id | formula),
      ($x.observation.groupId == $r.baselineGroupId | tostring),
      ($v.versionNumber | opt), ($v.id // "" | formula),
      (if ($v.experimentId // "") == "" then "" else ($v.experimentId | formula) end),
      ($x.observation.groupId | formula), ($x.observationId | formula), ($x.metricId | formula),
      ((if ($m.name // "") == "" then $x.metricId else $m.name end) | formula),
      ($m.source // "" | formula), ($m.unit // "" | formula),
      ($m.higherIsBetter | opt), ($x.value | opt), ($x.createdAt | formula) ]
| map(q) | join(",")
JQ
chmod +x "$scratch/peer.sh"
# Both write the same bytes.
"$bin" --output-format csv discovery metrics "$run" >"$scratch/ours.csv"
"$scratch/peer.sh" >"$scratch/peer.csv"
cmp "$scratch/ours.csv" "$scratch/peer.csv" || {
  echo "the peer's CSV differs from the program's:" >&2
  diff "$scratch/ours.csv" "$scratch/peer.csv" | head -n 6 >&2
  exit 1
}
echo "the peer writes the same CSV: $(wc -l <"$scratch/ours.csv") lines, $(stat -c %s "$scratch/ours.csv") bytes"
measure "curl + jq (the peer):" "$scratch/peer.sh"
peer="$result"
# The wall times again in rounds that alternate the two (bench/paired.py).
read -r _ _ ratio _ _ < <(python3 "$root/bench/paired.py" --rounds "${ROUNDS:-9}" --warmup 1 \
  "$bin --output-format csv discovery metrics $run" "$scratch/peer.sh")
read -r _ kib <<<"$ours"
read -r _ pkib <<<"$peer"
echo "metrics csv / peer:"
goal "paired wall ratio" "$(printf %.3f "$ratio")" 1
goal "peak memory ratio" "$(awk -v a="$kib" -v b="$pkib" 'BEGIN { printf "%.2f", a / b }')" 2
goals_end
