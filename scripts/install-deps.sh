#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgdal-dev libopencv-core-dev libeigen3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  proj-data
  libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-calib3d-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  nlohmann-json3-dev
  # the Python module and its tests (Debian's /usr/bin/python3); OpenCV's
  # Python module writes the PNG of the Python example, which a test runs
  pybind11-dev python3-dev python3-numpy python3-opencv
  # the map viewer: Leaflet, built into the tool; Chromium, its driver and
  # Selenium for the viewer's browser test
  libjs-leaflet chromium chromium-driver python3-selenium
)
if [ -n "${QVAR_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$QVAR_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
