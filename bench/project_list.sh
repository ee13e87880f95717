#!/usr/bin/env bash
# Whole-process benchmark of `corvane project list` against corvane-fake,
# each row paired in the same run with its peer: one `curl -s` process
# sending the same requests over one connection, asking for gzip as the
# client does, so that both get the same bytes. Rounds alternate the two,
# and the ratio is the median of the rounds' ratios (bench/paired.py).
# Goals, each of which fails the run when missed:
#   - `project list` (one page, text) and `--output-format json project list
#     --all` on the default data: under 1.25x the peer's wall time;
#   - `--all` over 2,003 projects (PROJECTS=2000 more than the default data;
#     101 pages of 20): wall under 1.25x and CPU under 1.5x curl's for the
#     same requests (the median of the rounds' CPU ratios);
#   - the client's CPU per request beyond start-up: what a request adds, the
#     `--all` run's CPU less that of the same command line for one page,
#     over the requests it adds (start-up, libcurl's load and the first
#     connection are in both, so they do not count): under 2 ms. The one-off
#     cost, one page's CPU less that of asking for the command's help, is
#     shown beside;
#   - waiting on a slow answer (each answer held back 200 ms by
#     bench/slow_proxy.py): at most 3 calls that can wait (poll, ppoll,
#     select, pselect6, the epoll waits) per request, counted with
#     `strace -ff`, both of those that wait and of all of them (libcurl's own
#     readiness checks with a timeout of 0 included; curl of the same
#     requests is shown beside).
# Run it pinned to the measuring cores, e.g. `taskset -c 0,1 bench/project_list.sh`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$root/build/default/cmd/corvane/corvane}"
fakebin="${2:-$root/build/default/tests/fake/corvane-fake}"
rounds="${ROUNDS:-40}"

projects="${PROJECTS:-2000}"
fake_args="--projects $projects"
source "$root/bench/fake.sh"
source "$root/bench/goals.sh"

export HOME="$scratch" CORVANE_BASE_URL="$base" CORVANE_API_KEY="$key" CORVANE_ALLOW_INSECURE_HTTP=true
paired() { python3 "$root/bench/paired.py" "$@"; }

# The requests a list sends, as a curl configuration of one URL a line: the
# current user (which the debug log does not show), then the pages as its
# debug log shows them.
requests() {
  "$bin" --debug "$@" 2>"$scratch/debug" >/dev/null
  echo "url = \"$base/quillmont-users-api/api/users/me\""
  grep -o '^GET /[^ ]*' "$scratch/debug" | sed "s|^GET |url = \"$base|; s|\$|\"|"
}
curl_of() {  # the curl peer of a configuration file
  echo "curl -s -H 'Accept-Encoding: gzip' --compressed -H 'Authorization: Bearer $key' -K $1"
}

requests project list >"$scratch/one.curl"
n_one=$(wc -l <"$scratch/one.curl")
read -r l c ratio lcpu ccpu _ < <(paired --rounds "$rounds" "$bin project list" "$(curl_of "$scratch/one.curl")")
# Start-up alone: the same command line asking for its help (libcurl is
# loaded with the first request, so its load counts in the requests').
read -r _ _ _ hcpu _ < <(paired --rounds "$rounds" "$bin project list --help" /bin/true)
echo "== project list ($n_one requests)"
printf '  curl -s of the same requests: %.1f ms (CPU %.2f ms); corvane %.1f ms (CPU %.2f ms)\n' \
  "$c" "$ccpu" "$l" "$lcpu"
printf '  beyond asking for its help: %.2f ms of CPU (libcurl'"'"'s load and the first connection)\n' \
  "$(awk -v l="$lcpu" -v h="$hcpu" 'BEGIN { print l - h }')"
goal "paired wall ratio" "$ratio" 1.25

# The list over many pages.
echo "== --output-format json project list --all, $((projects + 3)) projects"
requests --output-format json project list --all >"$scratch/all.curl"
n_all=$(wc -l <"$scratch/all.curl")
read -r a ac aratio acpu accpu _ _ acratio < <(paired --rounds "${ALL_ROUNDS:-20}" --warmup 1 \
  "$bin --output-format json project list --all" "$(curl_of "$scratch/all.curl")")
printf '  %d requests: corvane %.1f ms (CPU %.2f ms), curl %.1f ms (CPU %.2f ms)\n' \
  "$n_all" "$a" "$acpu" "$ac" "$accpu"
goal "paired wall ratio" "$aratio" 1.25
goal "paired CPU ratio beside curl for the same pages" "$(printf %.2f "$acratio")" 1.5
# What a request adds: against one page in the same output mode, so that
# both runs pay the same start-up and the same first connection.
read -r _ _ _ jcpu _ < <(paired --rounds "$rounds" "$bin --output-format json project list" \
  "$(curl_of "$scratch/one.curl")")
printf '  one page in the same mode: CPU %.2f ms\n' "$jcpu"
goal "client CPU per request beyond start-up (ms)" \
  "$(awk -v a="$acpu" -v j="$jcpu" -v n="$n_all" -v m="$n_one" 'BEGIN { printf "%.2f", (a - j) / (n - m) }')" 2

# A slow answer: the client waits on its socket, not on a timer.
echo "== project list with every answer held back 200 ms"
python3 "$root/bench/slow_proxy.py" "${base##*:}" 200 >"$scratch/proxy.out" &
proxy_pid=$!
trap 'kill "$proxy_pid" 2>/dev/null || true; cleanup' EXIT
port="$(first_line "$scratch/proxy.out" "the slow proxy")"
# One run under strace, its requests counted by the proxy; curl of the same
# requests beside it. Of the calls that can wait, those that do (a timeout
# other than 0) are shown apart from libcurl's readiness checks (a timeout of
# 0). Each thread is traced to a file of its own, so that no call is split
# into an unfinished and a resumed line.
polls_of() {  # the command line under strace: "all waiting" calls
  rm -f "$scratch"/strace.*
  strace -ff -o "$scratch/strace" \
    -e trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,epoll_pwait2 "$@" >/dev/null 2>&1
  cat "$scratch"/strace.* | awk '
    /^(poll|ppoll|select|pselect6|epoll_wait|epoll_pwait2?)\(/ {
      n++
      zero = /^(poll|epoll_wait)\(.*, 0\) +=/ || /^epoll_pwait\(.*, 0, [^,]*, [0-9]+\) +=/ ||
             /tv_sec=0, tv_u?n?sec=0\}/
      if (!zero) w++
    }
    END { print n + 0, w + 0 }'
}
before=$(grep -c '^answer' "$scratch/proxy.out" || true)
read -r polls waits < <(CORVANE_BASE_URL="http://127.0.0.1:$port" polls_of "$bin" project list)
sent=$(($(grep -c '^answer' "$scratch/proxy.out") - before))
sed "s|$base|http://127.0.0.1:$port|" "$scratch/one.curl" >"$scratch/slow.curl"
# shellcheck disable=SC2046
read -r cpolls cwaits < <(eval polls_of $(curl_of "$scratch/slow.curl"))
echo "  corvane: $polls calls that can wait ($waits waiting) for $sent requests; curl of the same: $cpolls ($cwaits waiting)"
goal "waiting calls per request" "$(awk -v p="$waits" -v n="$sent" 'BEGIN { printf "%.1f", p / n }')" 3 at-most
goal "calls that can wait, per request" "$(awk -v p="$polls" -v n="$sent" 'BEGIN { printf "%.1f", p / n }')" 3 at-most
goals_end
