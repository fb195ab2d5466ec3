#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   bash scripts/run-tests.sh                              # normal build in build/
#   bash scripts/run-tests.sh --sanitize=address,undefined # build-address-undefined/
#   bash scripts/run-tests.sh --sanitize=thread            # build-thread/
#   ... --without-tools   the library, its tests and the Python module only
#                         (no overlay tool and no tests of it)
#   ... --threaded-only   of the library's tests only those of the folders
#                         whose code runs threads or is called from them
#                         (toolkit, input, ar, marker, soak, reliability),
#                         with the Python tests and the header and package
#                         checks: for the thread sanitizer, which finds
#                         nothing in the single-threaded computations
#   ... --line-tables     debug information of line tables only (-g1) in the
#                         normal build: a failure's backtrace still names file
#                         and line, and the build takes about a third less
#                         time (the same code: -g does not change it)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
extra=()
line_tables=0
for argument in "$@"; do
  case "$argument" in
    --sanitize=*) sanitize="${argument#--sanitize=}" ;;
    --without-tools) extra+=(-DQVAR_BUILD_TOOLS=OFF) ;;
    --threaded-only) extra+=("-DQVAR_TEST_FOLDERS=toolkit;input;ar;marker;soak;reliability") ;;
    --line-tables) line_tables=1 ;;
    *) echo "unknown option: $argument" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
if [ -n "$sanitize" ]; then
  export QVAR_BUILD_DIR="${QVAR_BUILD_DIR:-build-${sanitize//,/-}}"
  # The sanitizer builds are for finding faults, not for speed or a debugger:
  # -O1 with line tables only builds in about 60 % of the time and takes less
  # than half the disk of -O2 -g, and the reports still name file and line.
  bash scripts/build.sh -DQVAR_SANITIZE="$sanitize" -DQVAR_BUILD_BENCH=OFF "${extra[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
elif [ "$line_tables" = 1 ]; then
  bash scripts/build.sh "${extra[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
else
  bash scripts/build.sh "${extra[@]}"
fi

root="$(pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
# The test suite runs without leak suppressions: a leak in any test fails it.
# (tests/fuzz/lsan.supp belongs to the fuzz run, whose inputs reach leaks
# inside GEOS and expat that no test input does.)
if [ -f "$root/tests/sanitizer/tsan.supp" ]; then
  export TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$root/tests/sanitizer/tsan.supp"
fi
cd "${QVAR_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)"
