#!/usr/bin/env bash
# Whole-process benchmark of `corvane project list` (one page, text) and
# `corvane --output-format json project list --all` against corvane-fake,
# beside `curl -s` of the same request in the same run, as a ratio; and the
# client's CPU time per request (user + system of the process, over the
# requests it sends). Budget: within 1.5x curl's wall time for the one-page
# list; client CPU under 2 ms per request.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"

source "$root/bench/fake.sh"

export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key" CORVANE_ALLOW_INSECURE_HTTP=true
# The same request the list sends (its user lookup comes first).
url="$base/quillmont-strell/api/code/projects?page=1&perPage=20&userIds=64f0c0ffee0000000000a001"
curl_cmd="curl -s -H 'Authorization: Bearer $key' '$url'"

median() {  # prints the median wall time in ms of the command
  local out="$scratch/h.json"
  hyperfine --warmup 10 --runs 100 -N -i --style none --export-json "$out" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$out"
}

c="$(median "$curl_cmd")"
l="$(median "$bin project list")"
a="$(median "$bin --output-format json project list --all")"
echo "curl -s one page:                 $c ms"
echo "corvane project list:             $l ms  (ratio $(python3 -c "print('%.2f' % ($l/$c))"))"
echo "corvane ... project list --all:   $a ms  (ratio $(python3 -c "print('%.2f' % ($a/$c))"))"

# Client CPU: user + system time of 50 runs, per request (a list sends two:
# the current user and the page).
python3 - "$bin" <<'PY'
import resource, subprocess, sys
runs = 50
for _ in range(runs):
    subprocess.run([sys.argv[1], "project", "list"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("client CPU per request: %.2f ms" % ((u.ru_utime + u.ru_stime) * 1000 / (runs * 2)))
PY
