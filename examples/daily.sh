#!/usr/bin/env bash
# Runs examples/daily.job on a catalog and data directory that stay between runs (in
# $SVC99_DAILY, default /tmp/svc99-daily), defining the generation data group DEMO.DAILY on
# the first run, then lists the group. Run it twice or more and watch TODAY and INPUT move on
# by one generation, and the oldest roll off beyond the limit of 3.
set -uo pipefail
cd "$(dirname "$0")/.."
# In the source tree the command is built there; among the installed documents it is the
# svc99 on PATH. $SVC99 names another.
if [ -n "${SVC99:-}" ]; then
  svc99=$SVC99
elif [ -e CMakeLists.txt ]; then
  svc99=build/plain/tools/svc99/svc99
  if [ ! -x "$svc99" ]; then
    cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
      cmake --build build/plain -j"${SVC99_JOBS:-$(nproc)}" --target svc99_command >/dev/null || exit 2
  fi
elif ! svc99=$(command -v svc99); then
  echo "daily.sh: no svc99 command on PATH; put the installed bin directory on PATH or set SVC99" >&2
  exit 2
fi
work=${SVC99_DAILY:-/tmp/svc99-daily}
mkdir -p "$work"
run() { "$svc99" --catalog "$work/catalog.db" --data-dir "$work/data" "$@"; }
if [ ! -e "$work/catalog.db" ]; then
  run define "gdg('demo.daily') limit(3) scratch" || exit $?
fi
run run examples/daily.job
status=$?
run listcat demo.
exit $status
