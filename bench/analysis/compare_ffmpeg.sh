#!/usr/bin/env bash
# analyse_track as the interface runs it (one zelvo_invoke process) against FFmpeg decoding the
# same file alone, side by side in one hyperfine run, on all cores and on two
# (taskset -c 0,1), for a six-minute 44.1 kHz stereo track as 16-bit WAV and as 320 kbit/s MP3
# made with the ffmpeg command-line tool; then the peak memory of each (GNU time).
#
#   bench/analysis/compare_ffmpeg.sh [BUILD_DIR] [RUNS]     (default: build, 10 runs)
set -euo pipefail

build=${1:-build}
runs=${2:-10}
invoke=$(realpath "$build/tools/zelvo_invoke")
for tool in hyperfine ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_ffmpeg: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A club track in outline: a 124 BPM kick, an off-beat hat and bass note, a slow pad and a
# little noise; the right channel differs slightly from the left.
b='60/124'
kick="0.7*exp(-14*mod(t\,$b))*sin(2*PI*(50*mod(t\,$b)+2.5*(1-exp(-30*mod(t\,$b)))))"
bass="0.25*exp(-6*mod(t+$b/2\,$b))*sin(2*PI*55*t)"
hat="0.12*exp(-60*mod(t+$b/2\,$b))*(random(0)*2-1)"
pad="0.04*(1+sin(2*PI*0.05*t))*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))"
left="$kick+$hat+$bass+$pad+0.01*(random(1)*2-1)"
right="0.9*($kick+$bass)+0.01*(random(2)*2-1)"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=exprs='$left|$right':s=44100:d=360" -c:a pcm_s16le "$work/track.wav"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/track.wav" -c:a libmp3lame -b:a 320k \
  "$work/track.mp3"

lib="$work/lib"
mkdir -p "$lib"
"$invoke" --data-dir "$lib" import_music_file "{\"path\":\"$work/track.mp3\"}" >/dev/null
"$invoke" --data-dir "$lib" import_music_file "{\"path\":\"$work/track.wav\"}" >/dev/null

echo "machine: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in all two; do
  pin=()
  [ "$cores" = two ] && pin=(taskset -c 0,1)
  for id in 1 2; do
    file=$([ $id = 1 ] && echo track.mp3 || echo track.wav)
    echo "== $file, $cores cores"
    hyperfine -N --warmup 1 --runs "$runs" --style basic \
      -n analyse_track "${pin[*]} $invoke --data-dir $lib analyse_track '{\"trackId\":$id}'" \
      -n ffmpeg "${pin[*]} ffmpeg -v error -threads 1 -i $work/$file -f f32le -y /dev/null"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== peak memory (maximum resident set size)"
for id in 1 2; do
  file=$([ $id = 1 ] && echo track.mp3 || echo track.wav)
  /usr/bin/time -f "analyse_track $file: %M KB" "$invoke" --data-dir "$lib" analyse_track \
    "{\"trackId\":$id}" >/dev/null
  /usr/bin/time -f "ffmpeg $file: %M KB" ffmpeg -v error -threads 1 -i "$work/$file" -f f32le \
    -y /dev/null
done
