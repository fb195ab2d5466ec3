#!/usr/bin/env bash
# Times the overlay tool writing the 1080p sample video and a PNG of every
# frame (--png-out) against FFmpeg writing the same video (libx264, preset
# veryfast, CRF 23, 4:2:0) and the same PNGs at the same compression level
# (1, OpenCV's default, which the tool's encoder uses), side by side in one
# run: each three times, alternating; the median wall time counts. The
# tool's time should stay within 1.2 times FFmpeg's.
#
#   bash bench/png-out-vs-ffmpeg.sh [VIDEO]   (default: <build>/sample.ts, made when missing)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build "ffmpeg bc" qvar_overlay qvar_make_sample_video
bench_scratch
video="${1:-$build_dir/sample.ts}"
[ -f "$video" ] || sample_video "$video"

ffmpeg_s=()
tool_s=()
for run in 1 2 3; do
  rm -rf "$scratch/ffmpeg-png" "$scratch/tool-png"
  mkdir -p "$scratch/ffmpeg-png"
  ffmpeg_s+=("$(seconds ffmpeg -nostdin -y -v error -i "$video" \
    -map 0:v:0 -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$scratch/ffmpeg.mp4" \
    -map 0:v:0 -c:v png -compression_level 1 "$scratch/ffmpeg-png/frame_%04d.png")")
  tool_s+=("$(seconds "$build_dir/tools/qvar_overlay" --dataset data/sample/sample.geojson \
    --video "$video" --out "$scratch/tool.mp4" --png-out "$scratch/tool-png" --overwrite --no-progress)")
done
ffmpeg_m="$(median "${ffmpeg_s[@]}")"
tool_m="$(median "${tool_s[@]}")"
printf 'video: %s, %s PNGs per run\n' "$video" "$(ls "$scratch/tool-png" | wc -l)"
printf 'ffmpeg, video and PNGs: %.2f s\n' "$ffmpeg_m"
printf 'overlay with --png-out: %.2f s\n' "$tool_m"
printf 'overlay / ffmpeg time:  %.2f (target: at most 1.2)\n' "$(echo "$tool_m / $ffmpeg_m" | bc -l)"
