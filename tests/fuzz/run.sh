#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus
# once, then fuzzes it for a short while. Any crash, leak, hang or sanitizer
# report fails the run; the input that caused it is kept in
# $QVAR_FUZZ_BUILD_DIR/artifacts/<target>/.
#
#   bash tests/fuzz/run.sh                      # 30 s of fuzzing per target
#   QVAR_FUZZ_SECONDS=600 bash tests/fuzz/run.sh CameraSettings Markers
#
# Arguments name targets (CameraSettings, GeoJsonDataset, WkbGeometry,
# Telemetry, Markers, Klv, Vmti); without arguments every target runs, one after the
# other. QVAR_FUZZ_SECONDS=0 only replays the seed corpora. The mutations
# follow a fixed seed, so that a run on the same tree explores the same inputs
# (and a finding in CI shows up again by hand); QVAR_FUZZ_SEED=0 draws a new
# seed for each run, as longer runs by hand should.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"

QVAR_EXTRA_PACKAGES="clang libclang-rt-14-dev ${QVAR_EXTRA_PACKAGES:-}" bash scripts/install-deps.sh

build_dir="${QVAR_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${QVAR_FUZZ_SECONDS:-30}"
seed="${QVAR_FUZZ_SEED:-1}"
# Line tables only as debug information: a finding's report still names file
# and line, and the build takes a good part less time.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQVAR_FUZZ=ON -DQVAR_BUILD_TESTS=OFF -DQVAR_BUILD_BENCH=OFF -DQVAR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" --target qvar_fuzzers -j "${QVAR_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(CameraSettings GeoJsonDataset WkbGeometry Telemetry Markers Klv Vmti)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0}"

failed=()
for target in "${targets[@]}"; do
  binary="$build_dir/tests/fuzz/fuzz_$target"
  seeds="$root/tests/fuzz/corpus/$target"
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build_dir/fuzz-$target.log"
  options=(-max_len=4096 -timeout=25 -rss_limit_mb=3072 -print_final_stats=1 -seed="$seed"
           -artifact_prefix="$artifacts/")
  status=0
  # Every seed once, then fuzzing that adds what it finds to the working
  # corpus (the seeds in the source tree stay as written).
  "$binary" "${options[@]}" -runs=0 "$seeds" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ "$seconds" -gt 0 ]; then
    "$binary" "${options[@]}" -max_total_time="$seconds" "$corpus" "$seeds" >>"$log" 2>&1 || status=$?
  fi
  runs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{ sum += $2 } END { print sum + 0 }')"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "fuzz $target: FAILED after $runs executions (log: $log)" >&2
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" | head -20 >&2 || true
  else
    echo "fuzz $target: $runs executions, no finding"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no finding"
