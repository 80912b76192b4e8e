#!/usr/bin/env bash
# Installs what is missing, builds zax and runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/scripts/deps.sh" >&2
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAX_TESTS=OFF >/dev/null
cmake --build "$here/build" --target zax >&2
exec "$here/build/zax" "$@"
