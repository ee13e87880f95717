# Sourced by the whole-process benchmarks (after setting $root). `goal TEXT
# VALUE LIMIT [at-most]` prints a goal (VALUE under LIMIT, or at most LIMIT)
# with whether it holds and counts a miss; `cpu_goal TEXT RATIO MS` is a time
# budget of MS milliseconds on CPU time, given as RATIO: the median of the
# rounds' ratios of the command's CPU time to the reference work's, run by
# $calibrate (bench/calibrate) as a peer in the same paired run
# (bench/paired.py); `goals_end` ends the script, with 1 when any goal was
# missed.
calibrate="${CALIBRATE:-$root/build/default/bench/calibrate}"
goals_missed=0
goal() {
  local how="${4:-under}"
  # A value that is not a number (nan, an empty field) misses.
  if awk -v v="$2" -v l="$3" -v h="$how" 'BEGIN {
       if (v !~ /^-?[0-9]+(\.[0-9]+)?$/) exit 1
       exit !(h == "at-most" ? v + 0 <= l + 0 : v + 0 < l + 0) }'; then
    printf '  goal: %s %s %s %s: ok\n' "$1" "$2" "${how/-/ }" "$3"
  else
    printf '  goal: %s %s %s %s: MISSED\n' "$1" "$2" "${how/-/ }" "$3"
    goals_missed=$((goals_missed + 1))
  fi
}
cpu_goal() {
  goal "$1: CPU / the reference work's (budget $3 ms)" "$(printf %.3f "$2")" "$("$calibrate" --budget "$3")"
}
goals_end() {
  if ((goals_missed > 0)); then
    echo "$goals_missed goal(s) missed"
    exit 1
  fi
  echo "every goal met"
}
