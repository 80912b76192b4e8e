#!/bin/sh
# Whole-process time of public-key encryption against conventional
# encryption of the same 64 MiB text file: "zax -e" to one recipient with a
# 2048-bit key, side by side with "zax -c" (pass phrase from -z). Both
# compress and encipher the same data; -e adds one key lookup and one RSA
# public operation, which must not show (target: -e at most 1.05 times -c).
#
# Uses hyperfine when it is installed, else repeated runs timed by the
# shell. The recipient's public keyring is made here: one key with a random
# odd 2048-bit modulus and exponent 17 (encryption needs no secret part),
# its user ID marked completely valid so that nothing is asked.
#
# Usage: bench/pk_encrypt.sh [path/to/zax] [runs]
set -eu

ZAX=${1:-"$(dirname "$0")/../build/zax"}
RUNS=${2:-5}
ZAX=$(cd "$(dirname "$ZAX")" && pwd)/$(basename "$ZAX")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zax-pkenc-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir "$WORK/keys" "$WORK/tmp"
head -c 1560 /dev/urandom >"$WORK/keys/randseed.bin"
: >"$WORK/keys/.zaxrc"
export ZAXPATH="$WORK/keys" HOME="$WORK/keys" TMP="$WORK/tmp"
cd "$WORK"

python3 - "$WORK/keys/pubring.zax" <<'PY'
import random, struct, sys, time
rng = random.SystemRandom()
n = rng.getrandbits(2048) | (1 << 2047) | 1
body = bytes([3]) + struct.pack(">IHB", int(time.time()) - 86400, 0, 1)
body += struct.pack(">H", 2048) + n.to_bytes(256, "big") + struct.pack(">H", 5) + b"\x11"
uid = b"Bench Recipient <bench@example.org>"
ring = b"\x99" + struct.pack(">H", len(body)) + body + b"\xb0\x01\x00"
ring += b"\xb4" + bytes([len(uid)]) + uid + b"\xb0\x01\x03"
open(sys.argv[1], "wb").write(ring)
PY
: >"$WORK/keys/secring.zax"

echo "making a 64 MiB text input..."
# Word salad with numbers: compresses about like ordinary prose.
awk 'BEGIN {
  srand(7)
  n = split("the quick brown fox jumps over a lazy dog while bees hum in the garden of stone and light under old trees near water", w, " ")
  total = 0
  while (total < 67108864) {
    k = 5 + int(rand() * 10)
    line = ""
    for (i = 0; i < k; i++) line = line w[1 + int(rand() * n)] " "
    line = line int(rand() * 100000)
    print line
    total += length(line) + 1
  }
}' >text64
head -c 67108864 text64 >t && mv t text64

PK="$ZAX -e text64 bench -o out.zax +batchmode"
CONV="$ZAX -c text64 -z 'bench pass' -o out.zax +batchmode"
# One run of each first: both must succeed.
sh -c "$PK" >pk.log 2>&1 || { tail -5 pk.log; exit 1; }
sh -c "rm -f out.zax; $CONV" >conv.log 2>&1 || { tail -5 conv.log; exit 1; }
rm -f out.zax

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 1 --runs "$RUNS" --prepare 'rm -f out.zax' \
    -n "zax -e (one 2048-bit recipient)" "$PK" -n "zax -c" "$CONV"
else
  for round in $(seq "$RUNS"); do
    for cmd in "$PK" "$CONV"; do
      rm -f out.zax
      start=$(date +%s.%N)
      sh -c "$cmd" >/dev/null 2>&1
      end=$(date +%s.%N)
      echo "round $round: $(echo "$end - $start" | bc) s  $cmd"
    done
  done
fi
