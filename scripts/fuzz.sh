#!/bin/sh
# Replays each fuzz target's corpus and saved crashers, then fuzzes each for a
# few seconds, as many targets at once as the machine has cores.
# Usage: fuzz.sh BUILD_DIR SECONDS
set -eu

# One target: its report goes to $results/NAME.log, and $results/NAME.failed
# marks a failure, so that parallel runs never interleave their output.
fuzz_one() {
    target=$1
    name=$(basename "$target" | sed 's/^fuzz_//')
    corpus="$root/fuzz/corpus/$name"
    work=$(mktemp -d)
    mkdir "$work/corpus"
    log="$results/$name.log"
    echo "fuzz: $name" >"$log"
    # Replay what is kept in the repository, crashers included.
    if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
        "$target" -runs=0 "$corpus" >"$work/replay.log" 2>&1 \
            || { cat "$work/replay.log" >>"$log"; touch "$results/$name.failed"; }
    fi
    if [ "$seconds" -gt 0 ]; then
        "$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 -max_len=262144 \
            -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" ${corpus:+"$corpus"} >"$work/fuzz.log" 2>&1 \
            || { tail -n 60 "$work/fuzz.log" >>"$log"; touch "$results/$name.failed"; }
        grep -h '^stat::number_of_executed_units' "$work/fuzz.log" >>"$log" || true
    fi
    rm -rf "$work"
}

if [ "${1:-}" = --one ]; then
    # Internal: one target, called through xargs below.
    root=$2 results=$3 seconds=$4
    fuzz_one "$5"
    exit 0
fi

build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] && printf '%s\n' "$target"
done | xargs -r -P "$(nproc)" -I{} sh "$0" --one "$root" "$results" "$seconds" {}

status=0
for log in "$results"/*.log; do
    [ -e "$log" ] || continue
    cat "$log"
    [ -e "${log%.log}.failed" ] && status=1
done
exit $status
