#!/usr/bin/env bash
# Zips and unzips a tree of 10,000 small files and one 1 GiB file with
# Packrill and with Info-ZIP at the same level, in one run, and prints the
# wall-clock ratios (Info-ZIP time / Packrill time: above 1 means faster).
#   bench/packrill/run.sh [BUILD_DIR] [LEVEL] [BIG_MIB]
set -euo pipefail
build=${1:-build/release}
level=${2:-6}
big_mib=${3:-1024}
pkzip="$build/bench/packrill/pkzip"
[ -x "$pkzip" ] || { echo "build $pkzip first (cmake --preset release)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/small"
python3 - "$work/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = [b"store", b"item", b"price", b"colour", b"origin", b"reason", b"stock", b"\n"]
for i in range(10000):
    d = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(rng.randint(20, 400))))
PY
mkdir -p "$work/big"
# Half text-like, half random: neither trivially compressible nor incompressible.
python3 - "$work/big/big.bin" "$big_mib" <<'PY'
import os, random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(2)
text = b"".join(b"record %08d price %06d colour %s\n" % (i, rng.randint(0, 999999), rng.choice([b"red", b"blue", b"green"])) for i in range(20000))
with open(path, "wb") as f:
    for i in range(mib):
        f.write(text[:524288] if i % 2 == 0 else os.urandom(1048576)[:524288])
        f.write(os.urandom(524288))
PY

seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

printf '%-22s %10s %10s %8s\n' "case (level $level)" "Info-ZIP s" "Packrill s" "ratio"
for set in small big; do
  rm -f "$work/iz.zip" "$work/pk.zip"
  iz=$(seconds sh -c "cd '$work/$set' && zip -q -r -$level '$work/iz.zip' .")
  pk=$(seconds "$pkzip" zip "$work/pk.zip" "$work/$set" "$level")
  printf '%-22s %10.2f %10.2f %8s\n' "zip $set" "$iz" "$pk" "$(ratio "$iz" "$pk")"
  rm -rf "$work/out-iz" "$work/out-pk"
  iz=$(seconds unzip -q -o "$work/iz.zip" -d "$work/out-iz")
  pk=$(seconds "$pkzip" unzip "$work/pk.zip" "$work/out-pk")
  printf '%-22s %10.2f %10.2f %8s\n' "unzip $set" "$iz" "$pk" "$(ratio "$iz" "$pk")"
  printf '%-22s %10s %10s\n' "archive bytes $set" "$(stat -c %s "$work/iz.zip")" "$(stat -c %s "$work/pk.zip")"
done
