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
QVAR_EXTRA_PACKAGES="ffmpeg bc ${QVAR_EXTRA_PACKAGES:-}" bash scripts/install-deps.sh
build_dir="${QVAR_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target qvar_overlay qvar_make_sample_video -j "${QVAR_JOBS:-$(nproc)}" >/dev/null
video="${1:-$build_dir/sample.ts}"
if [ ! -f "$video" ]; then
  "$build_dir/tools/qvar_make_sample_video" --out "$video" >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

ffmpeg_s=()
tool_s=()
for run in 1 2 3; do
  rm -rf "$work/ffmpeg-png" "$work/tool-png"
  mkdir -p "$work/ffmpeg-png"
  ffmpeg_s+=("$(seconds ffmpeg -nostdin -y -v error -i "$video" \
    -map 0:v:0 -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$work/ffmpeg.mp4" \
    -map 0:v:0 -c:v png -compression_level 1 "$work/ffmpeg-png/frame_%04d.png")")
  tool_s+=("$(seconds "$build_dir/tools/qvar_overlay" --dataset data/sample/sample.geojson \
    --video "$video" --out "$work/tool.mp4" --png-out "$work/tool-png" --overwrite --no-progress)")
done
ffmpeg_m="$(median "${ffmpeg_s[@]}")"
tool_m="$(median "${tool_s[@]}")"
printf 'video: %s, %s PNGs per run\n' "$video" "$(ls "$work/tool-png" | wc -l)"
printf 'ffmpeg, video and PNGs: %.2f s\n' "$ffmpeg_m"
printf 'overlay with --png-out: %.2f s\n' "$tool_m"
printf 'overlay / ffmpeg time:  %.2f (target: at most 1.2)\n' "$(echo "$tool_m / $ffmpeg_m" | bc -l)"
