#!/usr/bin/env bash
# Builds the minimal host with what pkg-config says about an installed
# qv_ar_engine. The library's folder is written into the program as its run
# path (-Wl,-rpath), so that the program finds libqv_ar_engine.so.1 when the
# install lies outside the dynamic linker's search path (/opt/..., a home
# folder), without LD_LIBRARY_PATH:
#
#   PKG_CONFIG_PATH=/opt/qv_ar_engine/lib/pkgconfig bash examples/build-with-pkg-config.sh [OUTPUT]
#   ./minimal_host data/sample/sample.geojson data/sample/camera.xml
#
# CXX names the compiler (default c++); CXXFLAGS are added to the command.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
output="${1:-minimal_host}"
libdir="$(pkg-config --variable=libdir qv_ar_engine)"
# shellcheck disable=SC2046,SC2086 # pkg-config's flags and CXXFLAGS are lists of words
"${CXX:-c++}" -std=c++17 -Wall -Wextra ${CXXFLAGS:-} "$here/minimal_host.cpp" -o "$output" \
  $(pkg-config --cflags --libs qv_ar_engine) -Wl,-rpath,"$libdir"
