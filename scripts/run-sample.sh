#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the shipped sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build/tools/qvar_project_sample data/sample/sample.geojson data/sample/camera.xml
