#!/usr/bin/env bash
# The module exports what its users may call and nothing internal.
#   exports_check.sh LIBKORDLLS
set -euo pipefail
exports=$(nm -DC --defined-only "$1")
grep -q ' T InitKorDLLs$' <<<"$exports" || { echo "InitKorDLLs is not exported under its plain name"; exit 1; }
if grep -E 'CLogIt|logMsg' <<<"$exports"; then
    echo "internal debug trace is exported"
    exit 1
fi
echo "exports as expected"
