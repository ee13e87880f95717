# Sourced by the whole-process benchmarks: a scratch folder and corvane-fake
# started with the key $key (and the arguments in $fake_args, if any), its
# base URL in $base; both end with the script.
scratch="$(mktemp -d)"
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The first line that a program started in the background writes to a file,
# waited for up to 30 s; the script ends when none comes.
first_line() {  # file, what the program is
  local line=""
  for _ in $(seq 600); do
    line="$(head -n 1 "$1")"
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "$2 did not start" >&2; exit 1; }
  echo "$line"
}

key="bench-key"
# shellcheck disable=SC2086
"$fakebin" --api-key "$key" ${fake_args:-} >"$scratch/fake.out" &
fake_pid=$!
base="$(first_line "$scratch/fake.out" "the fake deployment")"
