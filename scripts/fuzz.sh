#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ (or $OSTRELLE_FUZZ_BUILD_DIR) and runs each for
# a bounded time, starting from its seeds (fuzz/corpus/<target>/) and its regressions
# (fuzz/regressions/<target>/).
# New inputs go to <build>/corpus/<target>/, a failing input to <build>/crashes/<target>/;
# the repository is left as it is.
#
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]     (default: 30 seconds, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2; }
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(sse_reader rank_file data_gym yaml_document general_data ghost_yaml messages_json
           encoder)
fi

compiler=${OSTRELLE_FUZZ_CXX:-clang++-14}
command -v "$compiler" >/dev/null ||
  { echo "fuzz: $compiler is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

# A build folder made with OSTRELLE_BUILD_FUZZ (the sanitizer pass's build-asan/) is used as
# it is; otherwise build-fuzz/ holds the fuzz programs alone.
build=${OSTRELLE_FUZZ_BUILD_DIR:-build-fuzz}
if [ -f "$build/CMakeCache.txt" ]; then
  grep -q '^OSTRELLE_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt" ||
    { echo "fuzz: $build/ was not configured with OSTRELLE_BUILD_FUZZ=ON" >&2; exit 2; }
else
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSTRELLE_BUILD_FUZZ=ON -DOSTRELLE_BUILD_TESTS=OFF -DOSTRELLE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# The targets' own temporary folders stay inside the build folder, also after a crash.
export TMPDIR=$PWD/$build/tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/crashes/$target"
  echo "fuzz: $target for ${seconds}s"
  start=$SECONDS
  # Inputs up to 64 KiB: enough for every format, and it bounds the time one deeply nested
  # YAML document takes. An input running longer than 10 s counts as a failure.
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/crashes/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" \
    >"$build/$target.log" 2>&1; then
    echo "fuzz: $target passed in $((SECONDS - start))s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target FAILED after $((SECONDS - start))s; the input is in $build/crashes/$target/:" >&2
    tail -n 40 "$build/$target.log" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (logs: $build/<target>.log)" >&2
  exit 1
fi
echo "fuzz: every target passed"
