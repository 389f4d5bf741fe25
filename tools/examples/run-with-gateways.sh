#!/bin/sh
# Runs samples against the demo's loopback gateways, as the README tells a user to: starts
# DEMO --serve in a fresh folder below WORK (with the demo flags given), waits for the files it writes,
# runs each sample with them (SETTINGS PROFILE INFO-STRING; the settings name the home), then stops
# the demo.
# Fails when a sample or the demo does.
#
#   run-with-gateways.sh DEMO WORK [demo flags ...] -- SAMPLE ...
set -u
if [ $# -lt 2 ]; then
  echo "usage: run-with-gateways.sh DEMO WORK [demo flags ...] -- SAMPLE ..." >&2
  exit 2
fi
demo=$1 work=$2
shift 2
flags=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  flags="$flags $1"
  shift
done
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  echo "run-with-gateways.sh: no sample after --" >&2
  exit 2
fi

rm -rf "$work" && mkdir -p "$work" || exit 1
served=$work/gateways
# shellcheck disable=SC2086 # the flags are words
"$demo" --serve "$served" $flags >"$work/demo.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT

# The demo writes the info string last; polled for up to a minute (it takes well under a second).
tries=0
while [ ! -f "$served/info.txt" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run-with-gateways.sh: the demo stopped before serving:" && cat "$work/demo.log"
    exit 1
  fi
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then
    echo "run-with-gateways.sh: the demo did not serve within a minute:" && cat "$work/demo.log"
    exit 1
  fi
  sleep 0.1
done
cat "$work/demo.log"

status=0
for sample in "$@"; do
  echo "== $sample"
  "$sample" "$served/settings.json" "$served/profile.json" "$(cat "$served/info.txt")"
  rc=$?
  echo "== exit $rc"
  [ $rc -eq 0 ] || status=1
done

kill -TERM "$pid"
wait "$pid"
rc=$?
trap - EXIT
if [ $rc -ne 0 ]; then
  echo "run-with-gateways.sh: the demo exited $rc when stopped:" && cat "$work/demo.log"
  status=1
elif [ -e "$served/info.txt" ] || [ -e "$served/settings.json" ] || [ -e "$served/app-home" ]; then
  echo "run-with-gateways.sh: the demo left the files of gateways that are gone in $served"
  status=1
fi
exit $status
