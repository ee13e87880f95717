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

key="bench-key"
# shellcheck disable=SC2086
"$fakebin" --api-key "$key" ${fake_args:-} >"$scratch/fake.out" &
fake_pid=$!
base=""
for _ in $(seq 200); do
  base="$(head -n 1 "$scratch/fake.out")"
  [ -n "$base" ] && break
  sleep 0.05
done
[ -n "$base" ] || { echo "the fake deployment did not start" >&2; exit 1; }
