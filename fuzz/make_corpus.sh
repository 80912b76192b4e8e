#!/usr/bin/env bash
# Remakes the seed corpora of fuzz/corpus/ from files the program writes,
# using the fixture keys of tests/fixtures (the fixture pass phrases are test
# data). Usage: fuzz/make_corpus.sh path/to/zax
# The files differ from run to run (random session keys, times); commit the
# result only when the corpora should change.
set -euo pipefail
zax="$(realpath "$1")"
src="$(cd "$(dirname "$0")/.." && pwd)"
out="$src/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZAXPATH="$work/" HOME="$work" ZAXPASS="alice fixture pass"
unset ZAXPASSFD PAGER
fx="$src/tests/fixtures"
cat "$fx/alice/pubring.zax" "$fx/bob/pubring.zax" "$fx/carol/pubring.zax" >pubring.zax
cat "$fx/alice/secring.zax" >secring.zax
: >config.txt
mkdir -p tmp
z() { "$zax" +batchmode +verbose=0 "$@" </dev/null >/dev/null 2>&1 || true; }

printf 'Dear Bob,\nthe meeting is at noon.\n-- \nFrom Alice\n' >letter.txt
head -c 300 /dev/urandom >random.bin
seq 1 300 >long.txt

for h in armor integers keyring_packet keyring_walk literal signature session_key compressed \
  incoming config language; do
  rm -rf "${out:?}/$h"
  mkdir -p "$out/$h"
done

# Messages of every kind, binary and armored.
z -e letter.txt bob -o enc.zax
z -ea letter.txt bob -o enc.asc
z -e letter.txt alice -o enc-alice.zax
z -ea letter.txt alice bob -o enc-two.asc
z -es letter.txt alice -u alice -o signenc.zax
z -esa letter.txt alice -u alice -o signenc.asc
z -s letter.txt -u alice -o signed.zax
z -sa letter.txt -u alice -o signed.asc
z -s letter.txt -u alice +compress=off -o signed-plain.zax
z -st letter.txt -u alice +compress=off -o signed-text.zax
z -sta letter.txt -u alice -o clear.asc
z -sb letter.txt -u alice -o letter.sig
z -sba letter.txt -u alice -o letter-sig.asc
z -c letter.txt -z "conv pass" -o conv.zax
z -a random.bin -o random.asc
z -ea long.txt alice +armorlines=10 +compress=off -o parts.asc
z -kx alice key-alice.zax
z -kxa bob key-bob.asc

cp enc.zax enc-alice.zax enc.asc enc-two.asc signenc.zax signenc.asc signed.zax signed.asc \
  signed-plain.zax clear.asc letter.sig letter-sig.asc conv.zax random.asc key-alice.zax \
  key-bob.asc "$out/incoming/"
# The armor corpus: single blocks, a clear-signed message and a multi-part
# message in its part files joined by the harness's part mark.
cp enc.asc signed.asc clear.asc letter-sig.asc random.asc key-bob.asc "$out/armor/"
if [ -f parts.as1 ]; then
  {
    cat parts.as1
    for p in parts.as[2-9]; do
      printf '\n#PART#\n'
      cat "$p"
    done
  } >"$out/armor/multipart"
  cat parts.as[1-9] >"$out/armor/multipart-one-file"
  cat parts.as[1-9] >"$out/incoming/multipart-one-file.asc"
fi
cat enc.asc clear.asc >"$out/armor/two-blocks"
cat enc.asc clear.asc >"$out/incoming/two-blocks.asc"

# Session-key packets, signatures, compressed and literal packets.
cp enc.zax enc-alice.zax "$out/session_key/"
"$zax" +batchmode -ea letter.txt alice bob -o two.asc </dev/null >/dev/null 2>&1 || true
z -da two.asc -o two.zax
[ -f two.zax ] && cp two.zax "$out/session_key/"
for f in signed-plain.zax signed-text.zax letter.sig; do
  printf '\x00' | cat - "$f" >"$out/signature/$f"
done
printf '\x03' | cat - letter.sig >"$out/signature/letter-detached.sig"
cp signed.zax signenc.zax "$out/compressed/" 2>/dev/null || true
python3 - "$out" <<'PY'
import sys, zlib, struct
out = sys.argv[1]
def literal(mode, name, data, ctb_code=None):
    body = bytes([ord(mode), len(name)]) + name + b"\0\0\0\0" + data
    if len(body) < 256:
        return bytes([0xAC, len(body)]) + body
    return bytes([0xAE]) + struct.pack(">I", len(body)) + body
def raw_deflate(data):
    c = zlib.compressobj(5, zlib.DEFLATED, -13)
    return c.compress(data) + c.flush()
seeds = {
    "binary": literal("b", b"letter.bin", bytes(range(64))),
    "text": literal("t", b"letter.txt", b"Dear Bob,\r\nsee you.\r\n"),
    "console": literal("t", b"_CONSOLE", b"For your eyes only.\r\n"),
    "noname": literal("b", b"", b"x" * 300),
    "type10": bytes([0xA8, 6]) + b"b\x01a\0\0\0\0" + b"hello\n",
}
for k, v in seeds.items():
    open(f"{out}/literal/{k}", "wb").write(v)
inner = literal("t", b"letter.txt", b"Dear Bob,\r\nsee you.\r\n" * 20)
open(f"{out}/compressed/literal", "wb").write(b"\xA3\x01" + raw_deflate(inner))
open(f"{out}/compressed/lengthfield", "wb").write(b"\xA0\x10\x01" + raw_deflate(b"abc" * 50))
open(f"{out}/compressed/empty", "wb").write(b"\xA3\x01" + raw_deflate(b""))
open(f"{out}/incoming/literal.zax", "wb").write(b"\xA3\x01" + raw_deflate(inner))
open(f"{out}/incoming/plain-literal.zax", "wb").write(seeds["text"])
# Integers: CTBs and lengths followed by integers in file form.
def mpi(n):
    b = n.to_bytes((n.bit_length() + 7) // 8, "big") if n else b""
    return struct.pack(">H", n.bit_length()) + b
open(f"{out}/integers/small", "wb").write(b"\x03\x84\x03" + mpi(17) + mpi(65537) + mpi(0))
open(f"{out}/integers/long", "wb").write(b"\x01\x85\x01\x00" + mpi((1 << 1023) + 12345) + mpi(3))
open(f"{out}/integers/four", "wb").write(b"\x02\xa6\x00\x00\x00\x02" + mpi(2**64 - 1) + mpi(255))
open(f"{out}/integers/nolength", "wb").write(b"\x03\xa3" + mpi(2**511 + 1) * 3)
PY

# The incoming harness takes its option byte first: 0 for a plain run, and
# -m, -p, KEEPBINARY and armor removal once each.
for f in "$out"/incoming/*; do
  printf '\x00' | cat - "$f" >"$f.tmp" && mv "$f.tmp" "$f"
done
for pair in 01:signed.zax 02:enc.asc 04:signenc.asc 08:two-blocks.asc; do
  b=${pair%%:*} f=${pair#*:}
  { printf "\\x$b"; tail -c +2 "$out/incoming/$f"; } >"$out/incoming/opt$b-$f"
done

# Keyrings: the fixtures, alone and together, and a ring with a
# certification by another key.
cp "$fx/alice/pubring.zax" "$out/keyring_walk/alice-pub"
cp "$fx/carol/pubring.zax" "$out/keyring_walk/carol-pub"
cp "$fx/alice/secring.zax" "$out/keyring_walk/alice-sec"
cp "$fx/carol/secring.zax" "$out/keyring_walk/carol-sec"
cp pubring.zax "$out/keyring_walk/three"
z -ks bob -u alice
cp pubring.zax "$out/keyring_walk/certified"
z -kd carol
z -ka key-bob.asc
cp pubring.zax "$out/keyring_walk/edited"
cp key-alice.zax "$out/keyring_walk/keyfile"
for f in "$out"/keyring_walk/*; do
  for w in 03 13 1f 3f 7f; do
    printf "\\x$w" | cat - "$f" >"$out/keyring_packet/$(basename "$f")-$w"
  done
done

# Configuration files and the translation file.
printf 'armor=on\ncompress=off\nverbose=2\nlanguage=de\nmyname="Alice Fixture"\ntzfix=-5\n' \
  >"$out/config/basic"
printf '# comment\n\n  ARMORLINES = 100  # lines\ncert_depth=9\ncompletes=2\nmarg=3\npager=less\ncharset=latin1\n' \
  >"$out/config/numbers"
printf 'clearsig\nencrypttoself=on\nbakring = "/tmp/b.zax"\ncomment="a comment"\ntmp=/tmp/\n' \
  >"$out/config/flags"
printf 'armr=on\nverbose=x\n"quoted\nkeepbinary=maybe\n' >"$out/config/errors"
printf '\x01armor=on\nbatchmode\nforce=on\nmakerandom=10\n' >"$out/config/arguments"
lang="$src/lang/language.txt"
{ printf '\x00'; head -c 1500 "$lang"; } >"$out/language/head-de"
{ printf '\x01'; head -n 40 "$lang" | tail -n 20; } >"$out/language/middle"
{ printf '\x04'; printf '"@translator@"\nde: "Deutsch\\n\\101\\e\\t\\\\"\nfr: "fran\\\nais"\n\n"Can'"'"'t find section %%d.\\n"\nde: "Abschnitt %%d fehlt.\\n"\n'; } \
  >"$out/language/escapes"
{ printf '\x00'; printf '"Good signature from user \\"%%s\\".\\n"\nde: "Gute Unterschrift von \\"%%s\\".\\n"\nxx "bad\n\n"unterminated\n'; } \
  >"$out/language/errors"
ls -l "$out"/* | awk '{s+=$5} END {print s " bytes"}'
