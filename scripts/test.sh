#!/usr/bin/env bash
# Builds sinuette with its tests in build/ and runs every test, after installing what a fresh
# machine lacks. Warnings are errors when CI or SINUETTE_WERROR=ON is set.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

werror=OFF
if [ -n "${CI:-}" ] || [ "${SINUETTE_WERROR:-OFF}" = ON ]; then werror=ON; fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=ON -DSINUETTE_WERROR="$werror"
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
