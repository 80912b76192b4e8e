#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for a while on
# a scratch copy of its seed corpus (fuzz/corpus/<harness>/ is never grown).
# Any crash, sanitizer report, leak, timeout (10 s) or memory use above
# 2048 MB fails the script; the input is kept in build-fuzz/findings/.
#   scripts/fuzz.sh                 every harness for 15 seconds
#   scripts/fuzz.sh 60 armor config  the named harnesses for 60 seconds each
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
shift || true
bash "$here/scripts/deps.sh" --fuzz >&2
dir="$here/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DZAX_FUZZ=ON -DZAX_TESTS=OFF >/dev/null
cmake --build "$dir" --target zax_fuzzers
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$here"/fuzz/fuzz_*.cpp; do
    n="$(basename "$f" .cpp)"
    harnesses+=("${n#fuzz_}")
  done
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h" "$work/art-$h"
  cp "$here/fuzz/corpus/$h/"* "$work/$h/"
  # A harness's own flags: its dictionary, and the options in fuzz/<h>.options.
  extra=()
  [ -f "$here/fuzz/$h.dict" ] && extra+=("-dict=$here/fuzz/$h.dict")
  [ -f "$here/fuzz/$h.options" ] && read -r -a opts <"$here/fuzz/$h.options" && extra+=("${opts[@]}")
  if "$dir/fuzz/fuzz_$h" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/art-$h/" "$work/$h" \
    >"$work/$h.log" 2>&1; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h.log")"
    echo "fuzz_$h: ${runs:-?} runs, no finding"
  else
    echo "fuzz_$h: FINDING" >&2
    grep -v -E '^#[0-9]+' "$work/$h.log" | tail -n 60 >&2
    cp "$work/art-$h/"* "$dir/findings/" 2>/dev/null || true
    failed+=("$h")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $dir/findings/)" >&2
  exit 1
fi
