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

# run_suite DIR "CTEST ARGS" CMAKE ARGS...
run_suite() {
    local dir=$1
    local select=$2
    shift 2
    echo "== configure and build $dir"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(jobs)"
    echo "== test $dir"
    # shellcheck disable=SC2086
    ctest --test-dir "$dir" -j "$(jobs)" --output-on-failure --no-tests=error $select
}

run_suite build/test "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORDLLS_BUILD_BENCH=ON -DKORDLLS_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX="$PWD/build/test/installed"
# Once more with the build installed into its configured prefix: the tests must still
# use the build tree's engines, never the installed ones.
echo "== test build/test again, installed"
cmake --install build/test >/dev/null
ctest --test-dir build/test -j "$(jobs)" --output-on-failure --no-tests=error
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan "" -DCMAKE_BUILD_TYPE=Debug -DKORDLLS_SANITIZE=address -DKORDLLS_WERROR=ON
TSAN_OPTIONS=halt_on_error=1 \
    run_suite build/tsan "-L concurrency" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORDLLS_SANITIZE=thread -DKORDLLS_WERROR=ON

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORDLLS_BUILD_TESTS=OFF -DKORDLLS_BUILD_FUZZ=ON -DKORDLLS_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(jobs)"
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
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDLLS_BUILD_TESTS=OFF \
    -DKORDLLS_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/package -j "$(jobs)"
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
