#!/usr/bin/env bash
# Runs every fuzz harness for a while, each with its seed corpus, and reports what each
# reached. Usage: fuzz/run.sh BUILD_DIR OUT_DIR SECONDS JOBS [HARNESS...]
# Without names it runs every harness the build holds (BUILD_DIR/fuzz/fuzz_NAME).
#
# Each harness keeps its growing corpus in OUT_DIR/NAME/corpus (the seeds in fuzz/corpus
# are only read), writes a finding's input to OUT_DIR/NAME/crashes/ and its log to
# OUT_DIR/NAME/log (the last 256 KiB). Inputs are bounded by a maximum length per harness,
# so neither grows without bound. The exit status is 1 when any harness found anything.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 out=$2 seconds=$3 jobs=$4
shift 4
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for program in "$build"/fuzz/fuzz_*; do
        [ -x "$program" ] && [[ $program != *_replay ]] && names+=("${program##*/fuzz_}")
    done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz/run.sh: no harness in $build/fuzz" >&2; exit 1; }

# The emulator's reaches past its largest RAM choice (64 KiB), so that images larger than
# the memory they hide are explored as well.
max_len() {
    case $1 in
    emulator) echo 131072 ;;
    objrecord | linker) echo 12288 ;;
    strings) echo 1024 ;;
    *) echo 4096 ;;
    esac
}

run_one() {
    local name=$1 dir=$out/$1
    mkdir -p "$dir/corpus" "$dir/crashes"
    "$build/fuzz/fuzz_$name" "$dir/corpus" "fuzz/corpus/$name" \
        -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=30 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/" 2>&1 | tail -c 262144 >"$dir/log"
    local status=${PIPESTATUS[0]}
    echo "$status" >"$dir/status"
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    local units
    units=$(find "$dir/corpus" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        echo "fuzz $name: ${runs:-?} runs in ${seconds} s, corpus of $units inputs, no finding"
    else
        echo "fuzz $name: FINDING (status $status) after ${runs:-?} runs; inputs in $dir/crashes/"
        tail -n 60 "$dir/log"
    fi
    return "$status"
}

for name in "${names[@]}"; do
    rm -f "$out/$name/status"
done
for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n
    done
    run_one "$name" &
done
wait
failed=0
for name in "${names[@]}"; do
    [ "$(cat "$out/$name/status" 2>/dev/null)" = 0 ] || failed=1
done
exit $failed
