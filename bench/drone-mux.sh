#!/usr/bin/env bash
# Times the multiplexer on a 30 fps 1080p drone clip: the sample flight
# rendered at 1920x1080 and 30 frames per second, as an MP4 with its drone
# subtitles beside it (made at run time), played ten times over (40 s, the
# video copied by ffmpeg, the subtitles' times moved on), muxed with
#   qvar_overlay --video clip.mp4 --telemetry clip.SRT --mux out.ts
# three times; prints the median wall time and how many times faster than
# real time that is (the target: at least 20).
#
#   bash bench/drone-mux.sh
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build "ffmpeg bc" qvar_overlay qvar_make_sample_video
bench_scratch
quietly sample_video "$scratch/clip.ts" --fps 30 --size 1920x1080 --drone "$scratch/clip.mp4"
ffmpeg -v error -stream_loop 9 -i "$scratch/clip.mp4" -c copy -y "$scratch/long.mp4"
clip_seconds="$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$scratch/clip.mp4" | sed -n 1p)"
awk -v length_ms="$(echo "$clip_seconds * 1000" | bc -l)" -v times=10 '
  function ms(t,  a) { split(t, a, /[:,]/); return ((a[1] * 60 + a[2]) * 60 + a[3]) * 1000 + a[4] }
  function stamp(m) { return sprintf("%02d:%02d:%02d,%03d", int(m / 3600000), int(m / 60000) % 60, int(m / 1000) % 60, m % 1000) }
  { lines[NR] = $0 }
  END {
    block = 0
    for (r = 0; r < times; ++r) {
      for (i = 1; i <= NR; ++i) {
        line = lines[i]
        if (line ~ /^[0-9]+$/ && (i == 1 || lines[i - 1] == "")) { print ++block; continue }
        if (line ~ / --> /) {
          split(line, p, / --> /)
          print stamp(ms(p[1]) + int(r * length_ms + 0.5)) " --> " stamp(ms(p[2]) + int(r * length_ms + 0.5))
          continue
        }
        print line
      }
    }
  }' "$scratch/clip.SRT" >"$scratch/long.SRT"
mv "$scratch/long.mp4" "$scratch/clip.mp4"
mv "$scratch/long.SRT" "$scratch/clip.SRT"
duration="$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$scratch/clip.mp4" | sed -n 1p)"
frames="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$scratch/clip.mp4" | sed -n 1p | tr -dc 0-9)"
times=()
for run in 1 2 3; do
  times+=("$(seconds "$build_dir/tools/qvar_overlay" --video "$scratch/clip.mp4" --telemetry "$scratch/clip.SRT" \
    --mux "$scratch/out.ts" --overwrite --no-progress)")
done
median="$(median "${times[@]}")"
grep 'time:' "$scratch/last.err" | sed 's/^qvar_overlay: /drone-mux: the tool'"'"'s own timing (without process start): /'
printf 'drone-mux: %s frames, %.2f s of 1920x1080 video at 30 fps; median wall time %.3f s; %.1f x real time\n' \
  "$frames" "$duration" "$median" "$(echo "$duration / $median" | bc -l)"
