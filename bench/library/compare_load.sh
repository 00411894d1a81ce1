#!/usr/bin/env bash
# Whole-process figures of load_library at scale: zelvo_invoke against the SQLite shell writing
# the same query's rows as JSON, run side by side by hyperfine, and the peak resident memory of
# each (/usr/bin/time -v), beside the answer's size.
# Usage: bench/library/compare_load.sh [BUILD_DIR] [TRACKS] [RUNS]   defaults: build 100000 10
set -euo pipefail
build=${1:-build}
tracks=${2:-100000}
runs=${3:-10}
for tool in hyperfine sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_load: $tool is needed" >&2; exit 1; }
done

# The library of bench_load_library (analysed tracks, every field set), kept between runs.
dir="${TMPDIR:-/tmp}/zelvo-bench-load-$tracks"
ZELVO_BENCH_KEEP=1 "$build/bench/library/bench_load_library" "$tracks" 3
db="$dir/zelvo-library.sqlite3"
query="SELECT id,name,path,extension,imported_at,duration_seconds,bpm,energy,drive,brightness,\
bass,dna_darkness,dna_punch,dna_groove,dna_atmosphere,analysis_confidence,analysis_version,\
sort_category,sort_version,sort_status,sort_confidence , track_key, genre, subgenre, exported_at,\
 export_destination,sonic_character FROM tracks ORDER BY lower(name)"
invoke=("$build/tools/zelvo_invoke" --data-dir "$dir" load_library)

echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
answer=$("${invoke[@]}" | wc -c)
echo "answer: $answer bytes"
hyperfine -N -w 1 -r "$runs" "${invoke[*]}" "sqlite3 -json $db '$query'"
for cmd in "${invoke[*]}" "sqlite3 -json $db '$query'"; do
  peak=$(bash -c "/usr/bin/time -v $cmd 2>&1 >/dev/null" | awk '/Maximum resident/ {print $6}')
  echo "peak resident: ${peak} KB ($(awk -v p="$peak" -v a="$answer" 'BEGIN {printf "%.2f", p * 1024 / a}') x the answer): ${cmd%% *}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
