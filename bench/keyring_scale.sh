#!/bin/sh
# Scale check of key lookups: builds a public keyring of COUNT keys (random
# 1024-bit moduli, so every key ID differs; each key has its trust packet,
# one user ID and its trust packet) and times the key view of a single key
# found by user ID and by key ID.
#
# Usage: bench/keyring_scale.sh [zax binary] [count]
set -eu

ZAX=${1:-build-keys/zax}
COUNT=${2:-100000}
DIR=$(mktemp -d /tmp/zax-scale.XXXXXX)
trap 'rm -rf "$DIR"' EXIT INT TERM

python3 - "$DIR/pubring.zax" "$COUNT" <<'PY'
import os, random, struct, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
out = bytearray()
for i in range(count):
    n = rng.getrandbits(1024) | (1 << 1023) | 1
    mag = n.to_bytes(128, "big")
    body = bytes([3]) + struct.pack(">IHB", 0x60000000 + i, 0, 1)
    body += struct.pack(">H", 1024) + mag + struct.pack(">H", 5) + b"\x11"
    out += b"\x99" + struct.pack(">H", len(body)) + body + b"\xb0\x01\x00"
    uid = ("User %06d <user%06d@example.org>" % (i, i)).encode()
    out += b"\xb4" + bytes([len(uid)]) + uid + b"\xb0\x01\x00"
    if i == count - 1:
        last_keyid = "%08X" % (n & 0xFFFFFFFF)
open(path, "wb").write(out)
open(path + ".keyid", "w").write(last_keyid)
PY

KEYID=$(cat "$DIR/pubring.zax.keyid")
LAST=$(printf 'user%06d@' $((COUNT - 1)))
SIZE=$(wc -c < "$DIR/pubring.zax")
echo "keyring: $COUNT keys, $SIZE bytes"
printf '' > "$DIR/.zaxrc"

# time_run label args...: runs the view three times and prints the best wall time.
time_run() {
  label=$1
  shift
  best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    rc=0
    ZAXPATH=$DIR HOME=$DIR "$ZAX" "$@" > "$DIR/out.txt" 2>/dev/null || rc=$?
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then
      best=$t
    fi
  done
  found=$(grep -c '^pub' "$DIR/out.txt" || true)
  echo "$label: best of 3 = ${best}s, exit $rc, keys listed $found"
}

# The key searched for is the last one, so the whole ring is read.
time_run "view by user ID ($LAST)" -kv "$LAST"
time_run "view by key ID (0x$KEYID)" -kv "0x$KEYID"
time_run "view all keys" -kv
