#!/usr/bin/env bash
# Host instructions per emulated step under callgrind: the difference of two run lengths,
# so that start-up cancels. Also write calls per traced step (strace), when installed.
#   callgrind.sh KRVE KRVE_BENCH
set -u
krve=$1
bench=$2
if ! command -v valgrind >/dev/null 2>&1; then
    echo "krve callgrind: valgrind is not installed, skipped"
    exit 0
fi
dir=$(mktemp -d /tmp/krve-callgrind-XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$bench" --images "$dir" || exit 1

# Instructions counted by callgrind for a run of $2 steps of image $1.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$dir/out" "$krve" -r 0 -s "$2" "$1" \
        2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

short=2000000
long=12000000
echo "krve under callgrind, host instructions per emulated step (report level 0):"
for loop in arith copy checksum uart; do
    a=$(instructions "$dir/$loop.bin" $short)
    b=$(instructions "$dir/$loop.bin" $long)
    awk -v a="$a" -v b="$b" -v n=$((long - short)) -v name="$loop" \
        'BEGIN { printf "  %-9s %6.2f instructions/step\n", name, (b - a) / n }'
done

if command -v strace >/dev/null 2>&1; then
    steps=20000
    echo "krve -r 4, trace to a file, write calls per traced step ($steps steps):"
    for loop in arith checksum; do
        strace -f -c -e trace=write -o "$dir/strace" \
            "$krve" -r 4 -s $steps "$dir/$loop.bin" 2>"$dir/trace" >/dev/null
        calls=$(awk '$NF == "write" { print $4 }' "$dir/strace")
        awk -v c="${calls:-0}" -v n=$steps -v name="$loop" \
            'BEGIN { printf "  %-9s %6.3f writes/step\n", name, c / n }'
    done
fi
