#!/usr/bin/env bash
# Installs what is missing, builds the overlay tool (and qvar_make_sample_flight,
# which writes the sample's telemetry again), renders the sample video
# (<build folder>/sample.ts: the sample town seen from the sample flight's
# camera, with the flight as MISB ST 0601 KLV) and runs the tool on it:
# out/overlay.mp4, one PNG per frame in out/, what the library computed in
# out/results.jsonl and a map viewer in out/viewer/ (open out/viewer/index.html
# in a browser), replacing those of an earlier run. The library's own
# diagnostic lines (standard output) go to <build folder>/sample-library-output.txt;
# the tool's progress and summary (standard error) stay on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${QVAR_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${QVAR_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" --target qvar_overlay qvar_make_sample_flight qvar_make_sample_video \
  qvar_make_sample_terrain -j "${QVAR_JOBS:-$(nproc)}"
# The same flight as a consumer drone records it: an MP4 without KLV, its
# telemetry as a subtitle track and as <build folder>/sample-drone.SRT beside it.
"$build_dir/tools/qvar_make_sample_video" --out "$build_dir/sample.ts" --drone "$build_dir/sample-drone.mp4" \
  >"$build_dir/sample-video-library-output.txt"
# The sample's elevation model, made at run time: pass
# --elevation "$build_dir/sample-valley.tif" to draw the flight over the valley.
"$build_dir/tools/qvar_make_sample_terrain" "$build_dir/sample-valley.tif"
"$build_dir/tools/qvar_overlay" \
  --dataset data/sample/sample.geojson \
  --video "$build_dir/sample.ts" \
  --out out/overlay.mp4 --png-out out --overwrite --results out/results.jsonl --viewer out/viewer \
  "$@" >"$build_dir/sample-library-output.txt"
echo "run-sample: out/overlay.mp4, images and results.jsonl in out/, the library's output in $build_dir/sample-library-output.txt" >&2
echo "run-sample: the map viewer: open out/viewer/index.html in a browser (file://$(pwd)/out/viewer/index.html)" >&2
