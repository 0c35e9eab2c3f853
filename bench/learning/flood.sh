#!/bin/sh
# What the classification server holds under a flood: starts the build's
# server with an empty store on a loopback address of its own, floods it for
# SECONDS with lookups of unique links (or digests) and prints the server's
# resident memory (now and at its peak) and the size of its store file.
#
#   sh bench/learning/flood.sh [BUILD_DIR] [SECONDS] [links|digests] [PER_LOOKUP] [LENGTH]
#   sh bench/learning/flood.sh [BUILD_DIR] report [MEGABYTES]
#   sh bench/learning/flood.sh [BUILD_DIR] SECONDS large CLIENTS PER_LOOKUP [links|digests|unknown]
#   sh bench/learning/flood.sh [BUILD_DIR] SECONDS combined [RECORDS]
#
# The second form learns a report of so many megabytes (default 10) with the
# build's engine and times lookups by UDP meanwhile; the third times small
# lookups by UDP while CLIENTS clients send large ones by TCP; the fourth
# fills the store (default 1,000,000 records, its cap) and times small
# lookups while 40 clients send lookups of 65,536 new digests and 6 of
# 12 MiB, the store's writer rewriting it meanwhile, and for half as long
# while only the 6 do; then it stops the server
# and starts it again on the full store, printing its memory once it
# listens. Everything it made goes when it ends.
# Not part of CI.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/learning/server.sh"
build=${1:-$root/build/default}
seconds=${2:-60}
kind=${3:-links}
per_lookup=${4:-100}
length=${5:-1024}
megabytes=${3:-10}
large_kind=${6:-links}
# The engine only to learn a report: a flood of lookups needs none.
if [ "$seconds" = report ]; then set -- --engine "$build/engine"; else set --; fi
scratch=$(mktemp -d)
address=127.0.4.$(( $$ % 250 + 1 ))
"$build/standins/classification_server/qv-classification-server" --address "$address" --port 0 \
    --credential 10:0:bench --store "$scratch/learned.store" --log "$scratch/server.log" "$@" &
server=$!
# (Under set -e a failing kill would end the trap before the removal.)
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
wait_until_listening "$scratch/server.log"
port=$(sed -n 's/^listening on .* port \([0-9]*\) .*/\1/p' "$scratch/server.log")
if [ "$seconds" = report ]; then
    "$build/bench/classification_flood" "$address" "$port" report "$megabytes"
    grep -E '^Vm(RSS|HWM)' "/proc/$server/status"
    exit 0
fi
if [ "$kind" = combined ]; then
    "$build/bench/classification_flood" "$address" "$port" "$seconds" combined "${4:-1000000}"
    grep -E '^Vm(RSS|HWM)' "/proc/$server/status"
    grep -c '^qv-classification-server' "$scratch/server.log" || true
    kill $server
    wait $server || true
    wc -c "$scratch"/learned.store
    rm "$scratch/server.log"
    "$build/standins/classification_server/qv-classification-server" --address "$address" \
        --port 0 --credential 10:0:bench --store "$scratch/learned.store" --log "$scratch/server.log" &
    server=$!
    wait_until_listening "$scratch/server.log"
    echo "started again on the full store:"
    grep -E '^Vm(RSS|HWM)' "/proc/$server/status"
    exit 0
fi
if [ "$kind" = large ]; then
    "$build/bench/classification_flood" "$address" "$port" "$seconds" large "$per_lookup" "$length" "$large_kind"
    grep -E '^Vm(RSS|HWM)' "/proc/$server/status"
    exit 0
fi
"$build/bench/classification_flood" "$address" "$port" "$seconds" "$kind" "$per_lookup" "$length"
sleep 12 # a rewrite of the store
grep -E '^Vm(RSS|HWM)' "/proc/$server/status"
wc -c "$scratch"/learned.store*
kill $server
wait $server || true
echo "after stopping:"
wc -c "$scratch"/learned.store*
