#!/bin/sh
# Scale check of the web of trust: for each size, builds a public keyring of
# KEYS keys carrying CERTS real certifications in chains (bench/trust_ring_gen,
# 512-bit keys, two own keys with their secret keyring) and times, without a
# terminal and in BATCHMODE:
#   -km new        trust maintenance of the ring as generated (validity still
#                  undefined: every trust byte is computed and written),
#   -km            trust maintenance of the settled ring,
#   -ka add.zax    adding a file of 100 new keys (three certifications each),
#   -kc            checking every certification, then the maintenance.
# Each time is the best wall time of RUNS runs, then the least processor time
# (user + system) of a run, in seconds; -ka and -kc run on a fresh copy of the
# settled ring each time. A run longer than LIMIT seconds is stopped and shown
# as ">LIMIT". The "good" column counts the certifications that -kc verified.
#
# Usage: bench/trust_scale.sh [build dir] [KEYS:CERTS ...]
#   default sizes: 200:1000 2000:10000 10000:50000
#   environment: RUNS (3), LIMIT (600), KEEP=1 keeps the work directory,
#   ZAX and GEN name prebuilt programs (then nothing is built).
set -eu

BUILD=${1:-build-dev}
[ $# -gt 0 ] && shift
SIZES=${*:-"200:1000 2000:10000 10000:50000"}
RUNS=${RUNS:-3}
LIMIT=${LIMIT:-600}

if [ -z "${ZAX:-}" ] || [ -z "${GEN:-}" ]; then
  cmake --build "$BUILD" --target zax trust_ring_gen -j2 > /dev/null
fi
ZAX=${ZAX:-$(cd "$BUILD" && pwd)/zax}
GEN=${GEN:-$(cd "$BUILD" && pwd)/trust_ring_gen}

WORK=$(mktemp -d /tmp/zax-trust.XXXXXX)
if [ "${KEEP:-0}" = 1 ]; then
  echo "work directory: $WORK"
else
  trap 'rm -rf "$WORK"' EXIT INT TERM
fi

now_ns() { date +%s%N; }

# run_zax dir args...: runs zax in the key directory dir, no terminal; the
# processor time it used (user + system, seconds) goes to dir/cpu.txt.
run_zax() {
  d=$1
  shift
  ( cd "$d" && ZAXPATH=$d HOME=$d TMP=$d /usr/bin/time -f '%U %S' -o "$d/cpu.txt" \
      timeout "$LIMIT" setsid "$ZAX" "$@" +batchmode < /dev/null > "$d/out.txt" 2> "$d/err.txt" )
}

# fresh dir: a key directory holding the rings of $FROM.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$FROM"/pubring.zax "$FROM"/secring.zax "$FROM"/add.zax "$1"/
  : > "$1/.zaxrc"
}

# best copy args...: best wall time of RUNS runs (seconds, 3 decimals) and
# the least processor time, as "wall/cpu", each run on a fresh copy when
# copy is 1. Sets BEST and RC.
best() {
  copy=$1
  shift
  BEST=""
  CPU=""
  RC=0
  d=$WORK/run
  fresh "$d"
  for _ in $(seq "$RUNS"); do
    [ "$copy" = 1 ] && fresh "$d"
    t0=$(now_ns)
    rc=0
    run_zax "$d" "$@" || rc=$?
    t1=$(now_ns)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ "$rc" = 124 ]; then
      BEST=">$LIMIT"
      RC=$rc
      return
    fi
    if [ "$rc" != 0 ]; then
      RC=$rc
    fi
    if [ -z "$BEST" ] || [ "$ms" -lt "$BEST" ]; then
      BEST=$ms
    fi
    cpu=$(tail -n 1 "$d/cpu.txt" | awk '{ printf "%.2f", $1 + $2 }')
    if [ -z "$CPU" ] || [ "$(echo "$cpu < $CPU" | bc)" = 1 ]; then
      CPU=$cpu
    fi
  done
  BEST=$(printf '%d.%03d/%s' $((BEST / 1000)) $((BEST % 1000)) "$CPU")
  if [ "$RC" != 0 ]; then
    BEST="$BEST rc$RC"
  fi
}

echo "times: best wall / least cpu seconds; a run that failed shows its exit code"
printf '%-6s %-6s %-5s %-8s %-13s %-13s %-13s %-13s %s\n' keys certs gen bytes "-km new" "-km" "-ka 100" "-kc" "good"
for size in $SIZES; do
  keys=${size%%:*}
  certs=${size##*:}
  RAW=$WORK/raw-$keys-$certs
  SETTLED=$WORK/ring-$keys-$certs
  mkdir -p "$RAW"
  t0=$(now_ns)
  "$GEN" "$RAW" "$keys" "$certs" 100 2> "$RAW/gen.txt"
  t1=$(now_ns)
  gen=$(( (t1 - t0) / 1000000000 ))
  FROM=$RAW
  best 1 -km
  kmnew="$BEST"
  # The settled ring: the generated one after one maintenance.
  fresh "$SETTLED"
  run_zax "$SETTLED" -km || true
  rm -f "$SETTLED"/*.bak
  bytes=$(wc -c < "$SETTLED/pubring.zax")
  FROM=$SETTLED

  best 0 -km
  km="$BEST"
  best 1 -ka add.zax
  ka="$BEST"
  best 1 -kc
  kc="$BEST"
  good=$(grep -c '^sig!' "$WORK/run/out.txt" || true)
  printf '%-6s %-6s %-5s %-8s %-13s %-13s %-13s %-13s %s\n' "$keys" "$certs" "$gen" "$bytes" "$kmnew" "$km" "$ka" "$kc" "$good"
done
