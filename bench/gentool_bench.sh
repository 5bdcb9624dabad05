#!/bin/sh
# gentool_bench.sh - gentool compress against pigz -6 and gzip -6 on CAM-like text.
#
# Usage: bench/gentool_bench.sh [SIZE_MB [THREADS]]
#   SIZE_MB   size of the CAM-like input in MiB (default 1024)
#   THREADS   threads for gentool and pigz (default: online processors)
# Environment:
#   GENTOOL     the program to measure (default build/release/gentool)
#   CAM_CORPUS  the generator of CAM-like text, "cam_corpus.py OUT BYTES"
#               (default: shared/bench/cam_corpus.py beside the checkout)
#   BENCH_DIR   where the input and outputs are kept (default /tmp/gentool_bench);
#               the input is generated once and reused
#   RUNS        runs of each command; the median time is shown (default 1)
#
# Runs, each RUNS times after one warm-up read of the input:
#   gentool compress --threads THREADS   against   pigz -6 -p THREADS
#   gentool compress --threads 1         against   gzip -6
#   gentool protect --compress --threads THREADS (compressed, then encrypted;
#   when the program has the protect command)
# and prints the times, the rates, the compression ratios and the speed
# ratios (the other program's time divided by gentool's: above 1 means
# gentool is faster).  Needs pigz and gzip (Debian packages pigz, gzip).
set -eu

size_mb=${1:-1024}
threads=${2:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
gentool=${GENTOOL:-$here/build/release/gentool}
corpus_gen=${CAM_CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/shared/bench/cam_corpus.py}
work=${BENCH_DIR:-/tmp/gentool_bench}

for prog in pigz gzip python3; do
    command -v "$prog" >/dev/null 2>&1 || { echo "gentool_bench: $prog is missing (apt-get install -y $prog)" >&2; exit 1; }
done
[ -x "$gentool" ] || { echo "gentool_bench: $gentool is not built" >&2; exit 1; }

mkdir -p "$work"
input=$work/cam_${size_mb}m.txt
bytes=$((size_mb * 1048576))
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" -ne "$bytes" ]; then
    echo "generating $size_mb MiB of CAM-like text in $input ..."
    python3 "$corpus_gen" "$input" "$bytes"
    # The generator stops after the line that reaches the size: cut to it.
    truncate -s "$bytes" "$input"
fi
cat "$input" >/dev/null

now() { date +%s.%N; }
runs=${RUNS:-1}
# time_of OUTPUT COMMAND...: runs the command RUNS times with standard output
# to OUTPUT and prints the median of the seconds each run took.
time_of() {
    out=$1; shift
    times=
    i=0
    while [ "$i" -lt "$runs" ]; do
        t0=$(now)
        "$@" >"$out"
        t1=$(now)
        times="$times $(echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}')"
        i=$((i + 1))
    done
    echo $times | tr ' ' '\n' | sort -n | awk '{t[NR] = $1} END {printf "%.3f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2}'
}
size_of() { stat -c %s "$1"; }
row() { # name seconds output
    awk -v n="$1" -v t="$2" -v o="$(size_of "$3")" -v b="$bytes" \
        'BEGIN {printf "%-44s %8.3f s %9.1f MB/s   ratio %6.2f %%\n", n, t, b / 1048576 / t, 100 * o / b}'
}

echo "input: $input ($size_mb MiB), $threads threads, median of $runs run(s)"
t_gt=$(time_of /dev/null "$gentool" compress --quiet --threads "$threads" "$input" "$work/out.gcb")
t_pigz=$(time_of "$work/out.pigz.gz" pigz -6 -p "$threads" -c "$input")
t_gt1=$(time_of /dev/null "$gentool" compress --quiet --threads 1 "$input" "$work/out1.gcb")
t_gzip=$(time_of "$work/out.gzip.gz" gzip -6 -c "$input")
t_prot=
if "$gentool" protect --help >/dev/null 2>&1; then
    t_prot=$(time_of /dev/null "$gentool" protect --quiet --compress --threads "$threads" "$input" "$work/out.prot" 2>/dev/null)
fi

row "gentool compress --threads $threads" "$t_gt" "$work/out.gcb"
row "pigz -6 -p $threads" "$t_pigz" "$work/out.pigz.gz"
row "gentool compress --threads 1" "$t_gt1" "$work/out1.gcb"
row "gzip -6" "$t_gzip" "$work/out.gzip.gz"
[ -n "$t_prot" ] && row "gentool protect --compress --threads $threads" "$t_prot" "$work/out.prot"
awk -v a="$t_pigz" -v b="$t_gt" 'BEGIN {printf "speed ratio gentool/pigz -6 -p N:  %.2f (goal >= 1)\n", a / b}'
awk -v a="$t_gzip" -v b="$t_gt1" 'BEGIN {printf "speed ratio gentool/gzip -6 (1 thread): %.2f (goal >= 1)\n", a / b}'
awk -v a="$t_gzip" -v b="$t_gt" 'BEGIN {printf "speed ratio gentool N threads/gzip -6: %.2f\n", a / b}'
[ -n "$t_prot" ] && awk -v a="$t_pigz" -v b="$t_prot" 'BEGIN {printf "speed ratio gentool protect/pigz -6 -p N: %.2f (goal >= 1)\n", a / b}'

# The outputs restore the input.
"$gentool" decompress --quiet "$work/out.gcb" "$work/back.txt"
cmp "$input" "$work/back.txt" && echo "round trip: gentool decompress restores the input"
if [ -n "$t_prot" ]; then
    "$gentool" unprotect --quiet "$work/out.prot" "$work/back.txt" 2>/dev/null
    cmp "$input" "$work/back.txt" && echo "round trip: gentool unprotect restores the input"
fi
rm -f "$work/back.txt" "$work/out1.gcb"
