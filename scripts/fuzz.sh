#!/usr/bin/env bash
# Builds the libFuzzer target with clang and the sanitizers in build-fuzz/, and fuzzes the
# writer for FUZZ_SECONDS (60 by default), starting from the committed seeds. A crash, leak or
# sanitizer report, or an animation written wrong, fails the run and leaves the input in
# build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang libclang-rt-14-dev

werror=OFF
if [ -n "${CI:-}" ] || [ "${SINUETTE_WERROR:-OFF}" = ON ]; then werror=ON; fi

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINUETTE_TESTS=OFF \
  -DSINUETTE_FUZZ=ON -DSINUETTE_WERROR="$werror"
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_write_animation

corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1
build-fuzz/tests/fuzz_write_animation -max_total_time="${FUZZ_SECONDS:-60}" -max_len=8192 \
  -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
  "$corpus" tests/fuzz/corpus
