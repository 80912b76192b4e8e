#!/bin/sh
# Streaming measurements of the message pipeline through the real binary:
#  1. peak memory (maximum resident set) of "zax -c" and of decrypting the
#     result, for a large file (default 1 GiB);
#  2. whole-process time of "zax -c" on a 64 MiB text file, side by side with
#     "gzip -5" on the same file.
# Usage: bench/stream.sh [path/to/zax] [size-in-MiB]
# Needs /usr/bin/time (GNU time) and gzip. Works in a private directory under
# ${TMPDIR:-/tmp}, which it removes at the end.
set -eu

ZAX=${1:-"$(dirname "$0")/../build/zax"}
BIG_MIB=${2:-1024}
ZAX=$(cd "$(dirname "$ZAX")" && pwd)/$(basename "$ZAX")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zax-stream-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir "$WORK/keys" "$WORK/tmp"
head -c 1560 /dev/urandom >"$WORK/keys/randseed.bin"
: >"$WORK/keys/.zaxrc"
export ZAXPATH="$WORK/keys" HOME="$WORK/keys" TMP="$WORK/tmp"
cd "$WORK"

peak_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
elapsed() { sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
cpu() { echo "user $(sed -n 's/.*User time (seconds): //p' "$1") sys $(sed -n 's/.*System time (seconds): //p' "$1")"; }

# Text-like data that compresses to about three quarters: radix-64 lines of
# random bytes.
echo "making a ${BIG_MIB} MiB input..."
head -c $((BIG_MIB * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 >big
ls -l big | awk '{print "input bytes:", $5}'

/usr/bin/time -v "$ZAX" -c big -z "bench pass" +batchmode >/dev/null 2>enc.log || {
  tail -5 enc.log
  exit 1
}
mv big big.orig
/usr/bin/time -v "$ZAX" big.zax -z "bench pass" -o big +batchmode >/dev/null 2>dec.log || true
cmp -s big big.orig && same=yes || same=NO
echo "encrypt ${BIG_MIB} MiB: peak RSS $(peak_kb enc.log) KiB, wall $(elapsed enc.log), $(cpu enc.log)"
echo "decrypt ${BIG_MIB} MiB: peak RSS $(peak_kb dec.log) KiB, wall $(elapsed dec.log), $(cpu dec.log), restored identical: $same"
rm -f big big.orig big.zax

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
for round in 1 2 3; do
  /usr/bin/time -v gzip -5 -c text64 >text64.gz 2>gz.log
  /usr/bin/time -v "$ZAX" -c text64 -z "bench pass" +batchmode +force >/dev/null 2>zc.log
  g=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' gz.log)
  z=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' zc.log)
  gu=$(sed -n 's/.*User time (seconds): //p' gz.log)
  zu=$(sed -n 's/.*User time (seconds): //p' zc.log)
  gs=$(sed -n 's/.*System time (seconds): //p' gz.log)
  zs=$(sed -n 's/.*System time (seconds): //p' zc.log)
  echo "round $round: gzip -5 wall $g (user $gu sys $gs, $(wc -c <text64.gz) bytes)" \
    "| zax -c wall $z (user $zu sys $zs, $(wc -c <text64.zax) bytes, peak RSS $(peak_kb zc.log) KiB)"
  rm -f text64.zax
done
