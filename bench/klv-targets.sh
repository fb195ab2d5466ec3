#!/usr/bin/env bash
# The overlay tool's throughput with the video's own detections as targets
# (--targets klv) against without, on the sample video made with detections:
# the sample flight (120 frames) at 30 frames per second, every packet with a
# VMTI set of N drifting boxes (qvar_make_sample_video --detections N). Two
# sets of outputs: the annotated MP4 alone, and with the results file and a
# GeoPackage footprint file (which gets the detection layer). The runs with
# and without are interleaved and repeated; prints every run, the median
# frames per second of each, and the ratio (the target: --targets klv at
# least 0.95 of without).
#
#   bash bench/klv-targets.sh [build folder (build)] [repetitions (5)] [size (1280x720)] [detections (20)]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build_dir="${1:-build}"
repetitions="${2:-5}"
size="${3:-1280x720}"
detections="${4:-20}"
tool="$build_dir/tools/qvar_overlay"
sample=data/sample
bench_scratch
quietly sample_video "$scratch/clip.ts" --fps 30 --size "$size" --detections "$detections"

declare -A rates libraries drawings
for ((run = 0; run < repetitions; ++run)); do
  for outputs in video all; do
    for targets in none klv; do
      rm -rf "$scratch/out"
      mkdir "$scratch/out"
      arguments=(--dataset "$sample/sample.geojson" --video "$scratch/clip.ts" --no-progress
                 --out "$scratch/out/overlay.mp4")
      if [[ $outputs == all ]]; then
        arguments+=(--results "$scratch/out/results.jsonl" --footprints "$scratch/out/footprints.gpkg")
      fi
      if [[ $targets == klv ]]; then arguments+=(--targets klv); fi
      elapsed=$(seconds "$tool" "${arguments[@]}")
      frames=$(sed -n 's/.*wrote \([0-9]*\) frames* to .*/\1/p' "$scratch/last.err" | head -n 1)
      rate=$(awk -v f="$frames" -v t="$elapsed" 'BEGIN { printf "%.2f", f / t }')
      # The run's own thread: milliseconds a frame in the library's calls and in drawing.
      stages=$(sed -n 's/.*library \([0-9.]*\) s, drawing \([0-9.]*\) s.*/\1 \2/p' "$scratch/last.err" | head -n 1)
      library=$(awk -v f="$frames" -v s="$stages" 'BEGIN { split(s, v, " "); printf "%.3f", 1000 * v[1] / f }')
      drawing=$(awk -v f="$frames" -v s="$stages" 'BEGIN { split(s, v, " "); printf "%.3f", 1000 * v[2] / f }')
      printf 'run %d, outputs %s, targets %s: %d frames, %.1f frames per second (library %.2f ms, drawing %.2f ms a frame)\n' \
        "$run" "$outputs" "$targets" "$frames" "$rate" "$library" "$drawing"
      rates[$outputs-$targets]+="$rate "
      libraries[$outputs-$targets]+="$library "
      drawings[$outputs-$targets]+="$drawing "
    done
  done
done
for outputs in video all; do
  without=$(median ${rates[$outputs-none]})
  with=$(median ${rates[$outputs-klv]})
  printf 'median, outputs %s: %.1f frames per second without, %.1f with --targets klv (%d detections a frame): ratio %.3f\n' \
    "$outputs" "$without" "$with" "$detections" "$(awk -v a="$with" -v b="$without" 'BEGIN { print a / b }')"
  printf '        library %.2f / %.2f ms a frame, drawing %.2f / %.2f ms a frame (without / with)\n' \
    "$(median ${libraries[$outputs-none]})" "$(median ${libraries[$outputs-klv]})" \
    "$(median ${drawings[$outputs-none]})" "$(median ${drawings[$outputs-klv]})"
done
