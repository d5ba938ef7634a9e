#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer (with leak checking) and
# UndefinedBehaviorSanitizer in their own build directory, then fuzzes each target, either for an
# equal share of a bounded time or for a bounded number of inputs each. Each target's corpus
# (seeded by the target) stays in the build directory, so that a later run goes on from it.
# Usage: run-libfuzzer.sh <source dir> <build dir> [total seconds | --runs=N | --build-only] [target...]
#   --runs=N      each target runs N inputs (its corpus included): the same work on any machine
#   --build-only  builds the targets and fuzzes nothing
#   targets: zip version_resource manifest authenticode (all by default)
set -euo pipefail
src=$1
build=$2
bound=${3:-60}
shift $(($# < 3 ? $# : 3))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(zip version_resource manifest authenticode)
case "$bound" in
  --build-only) limit=() ;;
  --runs=*)
    runs=${bound#--runs=}
    limit=(-runs="$runs")
    what="$runs inputs" ;;
  *)
    share=$((bound / ${#targets[@]}))
    [ "$share" -gt 0 ] || share=1
    limit=(-max_total_time="$share")
    what="$share seconds" ;;
esac
# VORPA_FUZZ_COMPILER_LAUNCHER: a compiler launcher such as ccache, for both compilers.
launcher=()
if [ -n "${VORPA_FUZZ_COMPILER_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$VORPA_FUZZ_COMPILER_LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$VORPA_FUZZ_COMPILER_LAUNCHER")
fi
# Optimized for fuzzing's usual trade-off (-O1), with line tables for the sanitizers' reports.
cmake -S "$src" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= -DVORPA_SANITIZE= \
  -DVORPA_BUILD_UI=OFF -DVORPA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzz}"
[ "$bound" != --build-only ] || exit 0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
for target in "${targets[@]}"; do
  corpus=$build/$target-corpus
  artifacts=$build/$target-artifacts
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [ -f "$src/tests/fuzz/$target.dict" ] && dict=(-dict="$src/tests/fuzz/$target.dict")
  echo "== $target: $what"
  VORPA_FUZZ_SEEDS=$corpus "$build/tests/fuzz/${target}_fuzz" "$corpus" "${dict[@]}" \
    "${limit[@]}" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1
done
