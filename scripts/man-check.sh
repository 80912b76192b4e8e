#!/usr/bin/env bash
# Fails when the manual page doc/zax.1 makes man or groff warn.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq man-db groff-base >/dev/null
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l doc/zax.1 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "doc/zax.1:" >&2
  echo "$warnings" >&2
  exit 1
fi
echo "man: doc/zax.1 formats without warnings"
