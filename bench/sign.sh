#!/bin/sh
# Whole-process timing of detached signing and checking of a 64 MiB file
# with a 2048-bit key (e = 17), side by side with OpenSSL doing the same work
# with the same key:
#   zax -sb big               against  openssl dgst -md5 -sign key.pem big
#   zax big.sig big (check)   against  openssl dgst -md5 -verify pub.pem ...
# Both sides are bound by MD5 over the file. Prints the median (hyperfine:
# mean) of each and the ratio zax / OpenSSL.
# Usage: bench/sign.sh [path/to/build-dir] [runs]
# Needs openssl, a C++ compiler and libcrypto headers (libssl-dev); uses
# hyperfine when installed, else repeated runs timed here. Works in a private
# directory under ${TMPDIR:-/tmp}, removed at the end.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
RUNS=${2:-10}
ZAX=$BUILD/zax
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zax-sign-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir "$WORK/keys" "$WORK/tmp"
head -c 1560 /dev/urandom >"$WORK/keys/randseed.bin"
: >"$WORK/keys/.zaxrc"
export ZAXPATH="$WORK/keys" HOME="$WORK/keys" TMP="$WORK/tmp"
cd "$WORK"

echo "building the key converter..."
${CXX:-c++} -std=c++20 -O2 -I"$SRC" -o pem_to_keyring "$SRC/bench/pem_to_keyring.cpp" \
  "$BUILD"/libzax_keys.a "$BUILD"/libzax_ui.a "$BUILD"/libzax_fileio.a "$BUILD"/libzax_packet.a \
  "$BUILD"/libzax_crypto.a "$BUILD"/libzax_base.a -lcrypto -lz -lutil
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:17 \
  -out key.pem 2>/dev/null
openssl pkey -in key.pem -pubout -out pub.pem
./pem_to_keyring key.pem "Bench Signer <bench@example.org>" keys/pubring.zax keys/secring.zax

echo "making a 64 MiB input..."
head -c 67108864 /dev/urandom >big

zax_sign() { rm -f big.sig && "$ZAX" -sb big +batchmode >/dev/null 2>&1; }
ossl_sign() { openssl dgst -md5 -sign key.pem -out big.ossl big; }
zax_check() { "$ZAX" big.sig big +batchmode >check.log 2>&1; }
ossl_check() { openssl dgst -md5 -verify pub.pem -signature big.ossl big >/dev/null; }

# Each must work before it is timed.
zax_sign || { echo "zax -sb failed"; exit 1; }
ossl_sign
zax_check || { echo "zax check failed:"; tail -5 check.log; exit 1; }
grep -q "Good signature" check.log || { echo "no good signature:"; cat check.log; exit 1; }
ossl_check

# seconds_of runs a function RUNS times after one warm-up run and prints the
# median wall time in seconds.
seconds_of() {
  "$1"
  i=0
  : >times
  while [ "$i" -lt "$RUNS" ]; do
    s=$(date +%s.%N)
    "$1"
    e=$(date +%s.%N)
    echo "$e - $s" | bc -l >>times
    i=$((i + 1))
  done
  sort -n times | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f\n", m }'
}

if command -v hyperfine >/dev/null 2>&1; then
  export ZAX
  hyperfine -N -w 1 -r "$RUNS" --export-json sign.json \
    -n "zax -sb" -p 'rm -f big.sig' "$ZAX -sb big +batchmode" \
    -n "openssl -sign" "openssl dgst -md5 -sign key.pem -out big.ossl big" >/dev/null
  zax_sign  # the preparation step removed it before the OpenSSL runs too
  hyperfine -N -w 1 -r "$RUNS" --export-json check.json \
    -n "zax check" "$ZAX big.sig big +batchmode" \
    -n "openssl -verify" "openssl dgst -md5 -verify pub.pem -signature big.ossl big" >/dev/null
  mean() { python3 -c "import json,sys; print('%.3f' % json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"; }
  zs=$(mean sign.json 0)
  os=$(mean sign.json 1)
  zc=$(mean check.json 0)
  oc=$(mean check.json 1)
  how="hyperfine mean of $RUNS runs"
else
  zs=$(seconds_of zax_sign)
  os=$(seconds_of ossl_sign)
  zc=$(seconds_of zax_check)
  oc=$(seconds_of ossl_check)
  how="median of $RUNS runs"
fi
printf "%-28s %8s s\n" "zax -sb (64 MiB)" "$zs" "openssl dgst -md5 -sign" "$os" \
  "zax check (detached)" "$zc" "openssl dgst -md5 -verify" "$oc"
echo "sign ratio:  $(echo "$zs / $os" | bc -l | cut -c1-5)  (target <= 1.2)"
echo "check ratio: $(echo "$zc / $oc" | bc -l | cut -c1-5)  (target <= 1.2)"
echo "($how, whole process)"
