#!/usr/bin/env bash
# A script holds a data set OLD through a pipe into one svc99 job step while a second job
# step is refused with X'0210'; after the free the second job step gets the data set. The
# catalog is $SVC99_TEST_CATALOG when it is set (a PostgreSQL one), else an SQLite file.
set -euo pipefail
svc99=$1
dir=$(mktemp -d)
export SVC99_CATALOG=${SVC99_TEST_CATALOG:-$dir/catalog.db} SVC99_DATA=$dir/data
cleanup() {
  [ -n "${SVC_PID:-}" ] && kill "$SVC_PID" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- the holding job step wrote:"
  cat "$dir/out"
  exit 1
}

"$svc99" "alloc fi(new) da('demo.held') new catalog tracks space(1)" >/dev/null

coproc SVC { "$svc99" run - >"$dir/out" 2>&1; }
# Waits until the holding job step has answered n requests.
answered() {
  for _ in $(seq 300); do
    [ "$(grep -c '^  R15 ' "$dir/out" || true)" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "no answer to request $1"
}

echo "alloc fi(held) da('demo.held') old" >&"${SVC[1]}"
answered 1
grep -q "^  R15 0 (done)" "$dir/out" || fail "OLD was not allocated"

set +e
refused=$("$svc99" --json "alloc fi(other) da('demo.held') shr")
status=$?
set -e
[ "$status" -eq 4 ] || fail "the second job step ended with $status while the data set was held, not 4"
grep -q '"s99error":"0210"' <<<"$refused" || fail "the second job step was not refused with X'0210': $refused"

echo "free fi(held)" >&"${SVC[1]}"
answered 2
"$svc99" "alloc fi(other) da('demo.held') shr" >/dev/null || fail "SHR after the free was refused"

exec {SVC[1]}>&-
wait "$SVC_PID" || fail "the holding job step ended with $?"
echo "held, refused, freed, allocated"
