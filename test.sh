#!/usr/bin/env bash
# Builds zax and runs the whole test suite.
#   ./test.sh            normal build in build-test/
#   ./test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/scripts/deps.sh" >&2
dir="$here/build-test"
extra=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$here/build-asan"
  extra=(-DZAX_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# CI holds the program's own code to no warnings at all (normal build).
if [ "${CI:-}" = "true" ] && [ "${1:-}" != "--sanitize" ]; then
  extra+=(-DZAX_WERROR=ON)
fi
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir"
cd "$dir"
ctest --output-on-failure -j"$(nproc)"
