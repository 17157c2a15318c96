#!/usr/bin/env bash
# Every test: a normal build (with the benchmarks built, not run) and an AddressSanitizer
# + UndefinedBehaviorSanitizer build, each running the whole test suite; a
# ThreadSanitizer build running the tests labelled "concurrency"; then the fuzz targets
# built with clang's libFuzzer, each run a fixed number of times over its seed corpus;
# last the Debian packages, unpacked into a fresh folder and run from there, and lintian.
# Warnings are errors in every build here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

FUZZ_RUNS=${FUZZ_RUNS:-20000}

# run_suite PRESET: configure, build and test one of CMakePresets.json's builds.
run_suite() {
    local preset=$1
    echo "== configure and build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(jobs)"
    echo "== test $preset"
    ctest --preset "$preset" -j "$(jobs)"
}

run_suite dev
# Once more with the build installed into its configured prefix: the tests must still
# use the build tree's engines, never the installed ones.
echo "== test dev again, installed"
cmake --install build/test >/dev/null
ctest --preset dev -j "$(jobs)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite asan
TSAN_OPTIONS=halt_on_error=1 run_suite tsan

echo "== fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(jobs)"
passed=0
failed=0
for fuzzer in build/fuzz/bin/*_fuzz; do
    name=$(basename "$fuzzer")
    found=$(mktemp -d)
    echo "-- $name: $FUZZ_RUNS runs"
    if "$fuzzer" -runs="$FUZZ_RUNS" -max_len=4096 -rss_limit_mb=2048 "$found" "fuzz/corpus/$name" \
        >"build/fuzz/$name.log" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        tail -n 40 "build/fuzz/$name.log"
    fi
    rm -rf "$found"
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

echo "== Debian packages"
cmake --preset package >/dev/null
cmake --build --preset package -j "$(jobs)"
rm -f build/package/*.deb
(cd build/package && cpack -G DEB >/dev/null)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb in build/package/*.deb; do
    echo "-- $(basename "$deb")"
    dpkg-deb -x "$deb" "$unpacked"
done
# Nothing from the build tree or the environment: the unpacked tree finds its own
# libraries and default engine.
unpacked_korctl() {
    env -u KORDLLS_DLL_PATH -u KORZEP_FLEET KORDLLS_PREFIX="$unpacked/prefix" \
        "$unpacked/usr/bin/korctl" "$@"
}
unpacked_korctl --version
unpacked_korctl printers
man -l -P cat "$unpacked/usr/share/man/man1/korctl.1.gz" | grep -q '^NAME'
grep -q '^ExecStart=/usr/bin/korctl serve$' "$unpacked/usr/lib/systemd/system/korctl-serve.service"
lintian --fail-on error build/package/*.deb
echo "packages: built, run from $unpacked, lintian without errors"
