#!/usr/bin/env bash
# Installs what is needed, builds everything under ASan+UBSan with the fuzz
# targets, and runs every test (unit, real peers, brief fuzz runs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
mkdir -p build/asan/runtime && chmod 700 build/asan/runtime
ctest --preset asan -j "$jobs" "$@"
