# shellcheck shell=bash
# What the bench scripts share; each sources it from the repository's top
# folder (". bench/common.sh", after its own `cd` and shell options).
#
#   build_dir                     the build folder: $QVAR_BUILD_DIR, else build
#                                 (a script that takes it as an argument sets
#                                 it from there)
#   bench_build PACKAGES TARGET…  installs what the build and PACKAGES need
#                                 where missing, configures build_dir
#                                 (RelWithDebInfo) and builds the TARGETs
#   bench_scratch                 a fresh folder in `scratch`, removed when
#                                 the script exits
#   sample_video FILE [OPTION…]   writes FILE with qvar_make_sample_video and
#                                 its OPTIONs (its messages shown)
#   quietly COMMAND…              runs COMMAND, its output dropped and its
#                                 messages kept in $scratch/last.err: shown,
#                                 and the script stopped, where it fails
#   seconds COMMAND…              runs COMMAND quietly; prints the wall time
#                                 it took in seconds
#   median VALUE…                 the middle one of the VALUEs (of an even
#                                 count, the lower of the two middle ones)

build_dir="${QVAR_BUILD_DIR:-build}"

bench_build() {
  local packages="$1"
  shift
  QVAR_EXTRA_PACKAGES="$packages ${QVAR_EXTRA_PACKAGES:-}" bash scripts/install-deps.sh
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --target "$@" -j "${QVAR_JOBS:-$(nproc)}" >/dev/null
}

bench_scratch() {
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
}

sample_video() {
  local out="$1"
  shift
  "$build_dir/tools/qvar_make_sample_video" --out "$out" "$@" >/dev/null
}

quietly() {
  "$@" >/dev/null 2>"$scratch/last.err" || { cat "$scratch/last.err" >&2; exit 1; }
}

seconds() {
  local start end
  start=$(date +%s.%N)
  quietly "$@"
  end=$(date +%s.%N)
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.9f\n", end - start }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
