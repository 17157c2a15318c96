#!/usr/bin/env bash
# The module exports what its users may call and nothing internal.
#   exports_check.sh LIBKORDLLS
set -euo pipefail
exports=$(nm -DC --defined-only "$1")
grep -q ' T InitKorDLLs$' <<<"$exports" || { echo "InitKorDLLs is not exported under its plain name"; exit 1; }
for class in CDll CKorZepDll CZEPVLport CBuffer CRegistry CRegKey CVLKeySecurity CCommonLog \
    CTypeFeatures; do
    grep -q " ${class}::${class}(" <<<"$exports" || { echo "$class is not exported"; exit 1; }
done
# The text classes construct inline; their out-of-line operations carry the export.
for operation in 'CLFStr::strip(' 'CStrDelim::next(' 'CStrSemiKeys::setValue('; do
    grep -qF " ${operation}" <<<"$exports" || { echo "${operation%%(} is not exported"; exit 1; }
done
grep -qF ' operator+(CBuffer const&, CBuffer const&)' <<<"$exports" || { echo "operator+ of CBuffer is not exported"; exit 1; }
for shared in 'CKorZepDll::ZepAppId' 'CKorZepDll::NumberOfEntries'; do
    grep -q " ${shared}$" <<<"$exports" || { echo "$shared is not exported with its class"; exit 1; }
done
if grep -E ' T Zep[A-Z]' <<<"$exports"; then
    echo "the module exports engine entry points"
    exit 1
fi
if grep -E 'CLogIt|logMsg' <<<"$exports"; then
    echo "internal debug trace is exported"
    exit 1
fi
echo "exports as expected"
