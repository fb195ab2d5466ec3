#!/usr/bin/env bash
# Times the overlay tool on the 1080p sample video against a plain decode and
# re-encode of the same file with the same encoder settings (libx264, preset
# veryfast, CRF 23, 4:2:0), side by side in one run: each is run three times,
# alternating, and the median wall time counts. Prints frames per second of
# both and the ratio of their throughputs (the overlay's should stay at or
# above 0.9 times the plain transcode's).
#
#   bash bench/overlay-vs-transcode.sh [VIDEO]   (default: <build>/sample.ts, made when missing)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build "ffmpeg bc" qvar_overlay qvar_make_sample_video
bench_scratch
video="${1:-$build_dir/sample.ts}"
[ -f "$video" ] || sample_video "$video"
frames="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$video" | sed -n 1p | tr -dc 0-9)"

plain=()
overlay=()
for run in 1 2 3; do
  plain+=("$(seconds ffmpeg -nostdin -y -v error -i "$video" -map 0:v:0 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$scratch/plain.mp4")")
  overlay+=("$(seconds "$build_dir/tools/qvar_overlay" --dataset data/sample/sample.geojson \
    --video "$video" --out "$scratch/overlay.mp4" --overwrite --no-progress)")
done
plain_s="$(median "${plain[@]}")"
overlay_s="$(median "${overlay[@]}")"
printf 'video: %s, %s frames\n' "$video" "$frames"
printf 'plain decode + re-encode: %.2f s, %.1f frames per second\n' "$plain_s" "$(echo "$frames / $plain_s" | bc -l)"
printf 'overlay to mp4:           %.2f s, %.1f frames per second\n' "$overlay_s" "$(echo "$frames / $overlay_s" | bc -l)"
printf 'overlay / plain time:     %.2f\n' "$(echo "$overlay_s / $plain_s" | bc -l)"
printf 'throughput, overlay / plain: %.2f (target: at least 0.9)\n' "$(echo "$plain_s / $overlay_s" | bc -l)"
