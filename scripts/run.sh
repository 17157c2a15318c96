#!/usr/bin/env bash
# The main job: installs what is missing, builds the libraries, the engines and korctl,
# and runs korctl.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDLLS_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(jobs)"
./build/release/bin/korctl --version
