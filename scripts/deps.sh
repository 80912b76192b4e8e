#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks (--bench)
# and the fuzzing harnesses (--fuzz) need,
# skipping the ones already present.
set -euo pipefail
pkgs=(g++ cmake ninja-build zlib1g-dev libgtest-dev libgmock-dev googletest)
if [ "${1:-}" = "--bench" ]; then
  pkgs+=(libbenchmark-dev libgmp-dev libssl-dev libbotan-2-dev pkg-config time gzip)
fi
# The fuzzing harnesses need clang and its libFuzzer and sanitizer runtimes.
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
