#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs the consumer program
# against it twice: through the CMake package and through pkg-config.
#   check.sh BUILD_DIR SOURCE_DIR GENERATOR CXX
set -euo pipefail
build=$1
here=$2
generator=$3
cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The consumer writes registry values: into a machine of its own, with no engines.
export KORDLLS_PREFIX="$work/machine" KORDLLS_PLUGIN_DIR=
cmake --install "$build" --prefix "$work/installed" >/dev/null
# Installations move: everything below must find itself from where it lies now.
mv "$work/installed" "$work/prefix"
if grep -rn '#include "' "$work/prefix/include"; then
    echo "installed headers include one another by source-tree paths"
    exit 1
fi
cmake -S "$here" -B "$work/cmake" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

libdir=$(find "$work/prefix" -name kordlls.pc -printf '%h\n' | head -n 1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs kordlls)
case " $flags " in
*"/include/kordlls "*)
    echo "kordlls.pc puts include/kordlls on the path: $flags"
    exit 1
    ;;
esac
# shellcheck disable=SC2086
"$cxx" -std=c++17 "$here/main.cpp" $flags -Wl,-rpath,"$(dirname "$libdir")" -o "$work/pc-consumer"
"$work/pc-consumer"
