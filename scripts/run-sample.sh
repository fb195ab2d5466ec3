#!/usr/bin/env bash
# Installs what is missing, builds the overlay tool (and qvar_make_sample_flight,
# which writes the sample's telemetry again), and runs it on the shipped
# sample: one PNG per frame of the sample flight in out/ and what the library
# computed in out/results.jsonl, replacing those of an earlier run. The library's own
# diagnostic lines (standard output) go to <build folder>/sample-library-output.txt;
# the tool's progress and summary (standard error) stay on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${QVAR_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${QVAR_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" --target qvar_overlay qvar_make_sample_flight -j "${QVAR_JOBS:-$(nproc)}"
"$build_dir/tools/qvar_overlay" \
  --dataset data/sample/sample.geojson \
  --settings data/sample/camera.xml \
  --telemetry data/sample/flight.csv \
  --out out --overwrite --results out/results.jsonl \
  "$@" >"$build_dir/sample-library-output.txt"
echo "run-sample: images and results.jsonl in out/, the library's output in $build_dir/sample-library-output.txt" >&2
