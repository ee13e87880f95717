#!/usr/bin/env bash
# Whole-process benchmark of `corvane discovery export` (JSON) and of
# `corvane discovery metrics --output-format csv` on a run of 100,000
# measurement values served by corvane-fake's seeded large data set, each
# paired in the same run (bench/paired.py: rounds alternate the sides, and a
# ratio is the median of the rounds' ratios) with its peer and with the
# reference work (bench/calibrate). The peer of each writes the same bytes
# (checked with cmp): curl of the run, its experiments, its versions and the
# project's metrics, then one `curl` of every page of the values piped into
# one `jq` that joins them and writes the document or the CSV. Goals, for
# each: under 2 s of client CPU (against the reference work), peak memory
# under 5x the bytes received (the answer bodies the fake served to one run)
# and under 2x the peer's, wall time below the peer's. The script exits 1 when
# any goal is missed. Run it pinned to the measuring cores (`taskset -c 0,1
# ...`).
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

source "$root/bench/goals.sh"

# `judge LABEL PEER OURS...`: the same bytes from both (cmp), then the paired
# run, the peak memory of each and the bytes the program received, and the
# goals.
judge() {
  local label="$1" peer="$2"
  shift 2
  "$@" >"$scratch/ours.out"
  "$peer" >"$scratch/peer.out"
  cmp "$scratch/ours.out" "$scratch/peer.out" || {
    echo "$label: the peer's output differs from the program's:" >&2
    diff "$scratch/ours.out" "$scratch/peer.out" | head -n 20 >&2
    exit 1
  }
  echo "== $label: the peer writes the same $(stat -c %s "$scratch/ours.out") bytes"
  local before after kib pkib rows wall pwall ratio cpu pcpu calib
  before="$(bytes)"
  kib="$("$rss" "$@")"
  after="$(bytes)"
  pkib="$("$rss" "$peer")"
  mapfile -t rows < <(python3 "$root/bench/paired.py" --rounds "${ROUNDS:-9}" --warmup 1 \
    "$(printf '%q ' "$@")" "$peer" "$calibrate")
  read -r wall pwall ratio cpu pcpu _ <<<"${rows[0]}"
  read -r _ _ _ _ _ _ _ calib <<<"${rows[1]}"
  printf '  corvane: %.0f ms (client CPU %.0f ms), peak RSS %.1f MiB, received %.1f MiB\n' \
    "$wall" "$cpu" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$(awk -v b="$((after - before))" 'BEGIN { print b / 1048576 }')"
  printf '  the peer: %.0f ms (CPU %.0f ms), peak RSS %.1f MiB\n' "$pwall" "$pcpu" \
    "$(awk -v k="$pkib" 'BEGIN { print k / 1024 }')"
  cpu_goal "$label" "$calib" 2000
  goal "peak RSS / bytes received" \
    "$(awk -v k="$kib" -v r="$((after - before))" 'BEGIN { printf "%.2f", k * 1024 / (r > 0 ? r : 1) }')" 5
  goal "paired wall ratio to the peer" "$(printf %.3f "$ratio")" 1
  goal "peak memory ratio to the peer" "$(awk -v a="$kib" -v b="$pkib" 'BEGIN { printf "%.2f", a / b }')" 2
}

# A peer: the requests the program makes (curl of the run, its experiments,
# its versions and the project's metrics, jq for the search's filter, one
# curl of every page of the values), the pages piped into the jq command
# given, which joins them and writes the output.
project="66f0a1b2-c3d4-4e5f-8102-0301000000ff"
code="$base/quillmont-strell/api/code"
search="$code/projects/$project/metric/values/search"
pages=$(((values + 199) / 200))
write_peer() {  # file, jq command line (the answers are in "$d")
  cat >"$1" <<SH
#!/bin/sh
set -e
d=\$(mktemp -d)
trap 'rm -rf "\$d"' EXIT
curl -s -H 'Authorization: Bearer bench-key' -o "\$d/run.json" "$code/discovery/runs/$run" \\
  -o "\$d/experiments.json" "$code/discovery/runs/$run/experiments?page=1&perPage=200" \\
  -o "\$d/versions.json" "$code/discovery/runs/$run/versions?page=1&perPage=200" \\
  -o "\$d/metrics.json" "$code/projects/$project/metrics?page=1&perPage=200"
jq -c '{groupIds: ([.[0].baselineGroupId] + [.[1].docs[].observationGroupId | select(. != "")])}' \\
  -s "\$d/run.json" "\$d/versions.json" >"\$d/filter.json"
curl -s -X POST -H 'Authorization: Bearer bench-key' -H 'Content-Type: application/json' \\
  -d @"\$d/filter.json" \$(seq -f "$search?page=%.0f&perPage=200" 1 $pages) |
  $2
SH
  chmod +x "$1"
}
write_peer "$scratch/peer.sh" "{ echo run_id,id,is_baseline,version_number,version_id,experiment_id,observation_group_id,observation_id,metric_id,metric_name,source,unit,higher_is_better,value,created_at; jq -r --slurpfile run \"\$d/run.json\" --slurpfile versions \"\$d/versions.json\" --slurpfile metrics \"\$d/metrics.json\" -f $scratch/rows.jq; }"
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
judge "discovery metrics (csv)" "$scratch/peer.sh" "$bin" --output-format csv discovery metrics "$run"

# The export's peer: the same requests, and one jq that writes the document
# as the program does (its records' members in their order, those the
# program leaves out when empty left out).
write_peer "$scratch/export.sh" "jq -n --slurpfile run \"\$d/run.json\" --slurpfile experiments \"\$d/experiments.json\" --slurpfile versions \"\$d/versions.json\" --slurpfile metrics \"\$d/metrics.json\" -f $scratch/export.jq"
cat >"$scratch/export.jq" <<'JQ'
def blank: . == null or . == "" or . == 0 or . == false or . == [] or . == {};
# A record: the members in the order given, an absent one null; those marked
# "?" left out when empty, those marked "~" (optional values) when absent.
def rec(members): . as $o | reduce members[] as $k ({};
  if ($k | endswith("?")) then
    ($k | rtrimstr("?")) as $n | if ($o[$n] | blank) then . else .[$n] = $o[$n] end
  elif ($k | endswith("~")) then
    ($k | rtrimstr("~")) as $n | if $o[$n] == null then . else .[$n] = $o[$n] end
  else .[$k] = $o[$k] end);
$run[0] as $r
| (reduce $metrics[0].docs[] as $m ({}; .[$m.id] = $m)) as $defs
| (reduce ($versions[0].docs[] | select(.observationGroupId != "")) as $v ({};
    .[$v.observationGroupId] = $v)) as $byGroup
| (reduce ($r.metricsSchema[]) as $d ({}; .[$d.metricId] = {source: $d.source})) as $schema
| (reduce ($metrics[0].docs[]) as $m ($schema;
    .[$m.id] += {name: $m.name, unit: $m.unit, higherIsBetter: $m.higherIsBetter})) as $meta
| {run: ($r
    | .metricsSchema |= map(. + {name: $defs[.metricId].name, unit: $defs[.metricId].unit}
        | rec(["metricId", "name?", "source", "unit~", "higherIsBetter~", "importance?",
               "description?", "extractionHint?"]))
    | rec(["id", "projectId", "userId", "status", "displayStatus?", "taskDescription",
           "targetFiles?", "numVersions", "compileCommand?", "unitTestCommand?",
           "benchmarkCommand?", "executionMode?", "evaluationMode?", "evaluationRepetitions~",
           "maxRepetitions~", "stabilityTargetPct~", "setupStep?", "runnerName?",
           "runnerUserId?", "modelId?", "reviewModels?", "useLlmMetrics~", "scriptId?",
           "sourceBranch?", "sourceChangesetId?", "sourceChangesetSha?", "runningContext?",
           "agentRunId?", "chatId?", "baselineGroupId?", "baselineChangesetId?",
           "baselineVersionSha?", "baselineValidationId?", "baselineCoverage~",
           "baselineReusedFrom~", "mode?", "versionCount~", "experimentCount~",
           "metricsSchema?", "nextSteps", "createdAt?", "updatedAt?"])),
   experiments: [$experiments[0].docs[]
    | rec(["id", "discoveryRunId", "number?", "displayId?", "title", "hypothesis", "status",
           "conclusion?", "results?", "parentExperimentIds?", "metricFocus?", "confidence~",
           "reviewNotes?", "createdBy?", "versionCount~", "createdAt?", "updatedAt?"])],
   versions: [$versions[0].docs[]
    | .metricValues |= with_entries(select(.value | type == "number"))
    | rec(["id", "discoveryRunId", "versionNumber", "lifecycle", "executionStatus",
           "displayStatus?", "fitnessScore~", "processId?", "llmRationale?", "failureReason?",
           "scoreState?", "changesetId?", "versionSha?", "validationId?",
           "observationGroupId?", "experimentId", "createdBy?", "metricValues?",
           "totalAdditions", "totalDeletions", "filesAdded", "filesModified", "filesDeleted",
           "createdAt?"])],
   measurements: [inputs | .docs[]
    | . as $x
    | ($meta[$x.metricId] // {}) as $m
    | ($byGroup[$x.observation.groupId] // null) as $v
    | {id: $x.id, discoveryRunId: $r.id,
       isBaseline: ($x.observation.groupId == $r.baselineGroupId),
       versionNumber: $v.versionNumber, versionId: $v.id,
       experimentId: (if ($v.experimentId // "") == "" then null else $v.experimentId end),
       observationGroupId: $x.observation.groupId, observationId: $x.observationId,
       metricId: $x.metricId,
       metricName: (if ($m.name // "") == "" then $x.metricId else $m.name end),
       source: $m.source, higherIsBetter: $m.higherIsBetter, unit: $m.unit,
       value: $x.value, createdAt: $x.createdAt}
    | rec(["id", "discoveryRunId", "isBaseline", "versionNumber", "versionId", "experimentId",
           "observationGroupId", "observationId", "metricId", "metricName", "source?",
           "higherIsBetter", "unit", "value", "createdAt?"])]}
JQ
judge "discovery export (json)" "$scratch/export.sh" "$bin" --output-format json discovery export "$run"
goals_end
