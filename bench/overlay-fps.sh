#!/usr/bin/env bash
# Frames per second of the overlay tool on the sample flight (120 frames)
# with 1, 2 and 4 PNG encoder threads, the three interleaved, repeated:
#   bash bench/overlay-fps.sh [build folder (build-perf)] [repetitions (5)]
# Prints every run and, per encoder count, the median.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
build_dir="${1:-build-perf}"
repetitions="${2:-5}"
tool="$build_dir/tools/qvar_overlay"
sample=data/sample
bench_scratch
declare -A rates
for ((run = 0; run < repetitions; ++run)); do
  for encoders in 1 2 4; do
    rm -rf "$scratch/out"
    elapsed=$(seconds "$tool" --dataset "$sample/sample.geojson" --settings "$sample/camera.xml" \
      --telemetry "$sample/flight.csv" --no-progress --encoders "$encoders" --out "$scratch/out")
    frames=$(ls "$scratch/out" | grep -c '^frame_')
    rate=$(echo "$frames / $elapsed" | bc -l)
    printf 'run %d, %d encoders: %d frames, %.1f frames per second\n' "$run" "$encoders" "$frames" "$rate"
    rates[$encoders]+="$rate "
  done
done
for encoders in 1 2 4; do
  median=$(median ${rates[$encoders]})
  printf 'median, %d encoders: %.1f frames per second\n' "$encoders" "$median"
done
