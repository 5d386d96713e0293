#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/ and runs it; any report fails a test, and so the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

werror=OFF
if [ -n "${CI:-}" ] || [ "${SINUETTE_WERROR:-OFF}" = ON ]; then werror=ON; fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINUETTE_TESTS=ON \
  -DSINUETTE_SANITIZE=ON -DSINUETTE_WERROR="$werror"
cmake --build build-sanitize --parallel "$(nproc)"
ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)"
