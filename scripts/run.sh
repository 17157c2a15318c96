#!/usr/bin/env bash
# The main job: installs what is missing, builds the libraries, the engines and korctl,
# installs them under build/release/stage, and lists the simulated fleet's printers with
# the installed korctl, which finds its default engine in its own plug-in folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}"

stage="$PWD/build/release/stage"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDLLS_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
cmake --build build/release -j "$(jobs)"
cmake --install build/release >/dev/null
"$stage/bin/korctl" --version
"$stage/bin/korctl" printers
