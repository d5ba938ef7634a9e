#!/usr/bin/env bash
# Builds the ZIP fuzz target with clang, libFuzzer, AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer in its own build directory, then fuzzes for a bounded time.
# Usage: run-libfuzzer.sh <source dir> <build dir> [seconds]
set -euo pipefail
src=$1
build=$2
seconds=${3:-60}
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= \
  -DVORPA_BUILD_UI=OFF -DVORPA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target zip_fuzz
corpus=$build/zip-corpus
artifacts=$build/zip-artifacts
mkdir -p "$corpus" "$artifacts"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
VORPA_FUZZ_SEEDS=$corpus "$build/tests/fuzz/zip_fuzz" "$corpus" \
  -dict="$src/tests/fuzz/zip.dict" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
  -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1
