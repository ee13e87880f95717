#!/usr/bin/env bash
# Whole-process benchmark of `corvane project list` (one page, text) and
# `corvane --output-format json project list --all` against corvane-fake,
# each paired in the same run with its peer: one `curl -s` process sending
# the same two requests (the current user, then the page) over one
# connection, as the list does. Rounds alternate the two, and the ratio is
# the median of the rounds' ratios. Budget: under 1.25x the peer's wall time
# (the script exits 1 above it). Beside it, the client's CPU per request
# beyond start-up: the list's CPU (user + system) less that of the same
# command line asking for its help (start-up, no request), over the two
# requests; budget under 2 ms. Run it pinned to the measuring cores, e.g.
# `taskset -c 0,1 bench/project_list.sh`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"
rounds="${ROUNDS:-40}"

source "$root/bench/fake.sh"

export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key" CORVANE_ALLOW_INSECURE_HTTP=true
# The two requests the list sends, with the answers' compression it asks for.
me="$base/quillmont-users-api/api/users/me"
page="$base/quillmont-strell/api/code/projects?includeCounters=false&includeGitInfo=false&page=1&perPage=20&populateKey=false&userIds=64f0c0ffee0000000000a001"
peer="curl -s --compressed -H 'Authorization: Bearer $key' '$me' '$page'"
paired() { python3 "$root/bench/paired.py" --rounds "$rounds" "$@"; }

read -r l c ratio lcpu ccpu _ < <(paired "$bin project list" "$peer")
read -r a _ aratio _ _ < <(paired "$bin --output-format json project list --all" "$peer")
# Start-up alone: the same command line asking for its help (libcurl is
# loaded with the first request, so its load counts in the requests').
read -r _ _ _ hcpu _ < <(paired "$bin project list --help" "$peer")
printf 'curl -s of the same 2 requests:   %.1f ms (CPU %.2f ms)\n' "$c" "$ccpu"
printf 'corvane project list:             %.1f ms (CPU %.2f ms)  paired ratio %.2f (goal under 1.25x)\n' \
  "$l" "$lcpu" "$ratio"
printf 'corvane ... project list --all:   %.1f ms  paired ratio %.2f (goal under 1.25x)\n' "$a" "$aratio"
python3 - "$lcpu" "$hcpu" "$ratio" "$aratio" <<'PY'
import sys
lcpu, hcpu, ratio, aratio = map(float, sys.argv[1:])
print("client CPU per request beyond start-up: %.2f ms, libcurl's load included (goal under 2 ms)"
      % ((lcpu - hcpu) / 2))
sys.exit(0 if ratio < 1.25 and aratio < 1.25 else 1)
PY
