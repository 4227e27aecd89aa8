#!/usr/bin/env bash
# compress and extract of a generated tree of about 300 MB by tessary.exe under
# Wine, against Linux `bzip2 -9` run on the same files one after another and
# against the machine's ceiling (one `bzip2 -9` per core at once, each on its
# own copy of the tree); then restore of 200 MB of zeros against `bzip2 -dc` on
# the same stream. Prints figures; asserts nothing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$build/bench-folder-data"
rm -rf "$work" && mkdir -p "$work"
start_wine_env "$build/bench-folder-prefix"
trap 'stop_wine_env; rm -rf "$work"' EXIT

bench="$build/bench/bin/bench_folder.exe"
mkdir -p "$work/prog" && cp "$build/bin/tessary.exe" "$work/prog/"
tessary="$(win "$work/prog/tessary.exe")"

echo "== tree"
"$TESSARY_WINE" "$bench" make "$(win "$work/data")"
cp -r "$work/data" "$work/base"
cores=$(nproc)
echo "processors: $cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
TIMEFORMAT='%R %U %S'
cpu() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) + float(sys.argv[2])))" "$@"; }
best() { python3 -c "import sys; print(min(sys.argv[1:], key=float))" "$@"; }

echo "== compress"
read -r bz_c u s < <( { time ( cd "$work/base" && find . -type f -print0 | sort -z | xargs -0 bzip2 -9 ) ; } 2>&1 )
echo "bzip2 -9, one file after another: $bz_c s, cpu $(cpu "$u" "$s") s"
# What the machine gives at the moment (other programs may hold cores): one
# bzip2 per core, each over its own copy of the tree, all at once. No split of
# the work can beat it, so it is the ceiling of any parallel compress.
ceiling_run() {
  for i in $(seq "$cores"); do
    ( cd "$work/ceiling$i" && find . -type f -print0 | sort -z | xargs -0 bzip2 -9 ) &
  done
  wait
}
# The ceiling and tessary take turns, twice, and the best of each counts: the
# load of other programs changes within seconds.
ceilings=() ours_runs=()
for round in 1 2; do
  for i in $(seq "$cores"); do rm -rf "$work/ceiling$i" && cp -r "$work/data" "$work/ceiling$i"; done
  read -r bz_all u s < <( { time ceiling_run ; } 2>&1 )
  bz_ceil=$(python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / int(sys.argv[2])))" "$bz_all" "$cores")
  echo "bzip2 -9 on $cores cores at once: $bz_all s for $cores trees, $bz_ceil s a tree (machine's gain now: $(ratio "$bz_c" "$bz_ceil"))"
  ceilings+=("$bz_ceil")
  rm -rf "$work/ours" && cp -r "$work/data" "$work/ours"
  out=$("$TESSARY_WINE" "$bench" run "$tessary" compress -f "\"$(win "$work/ours")\"")
  echo "tessary compress: $out"
  ours_runs+=("${out%% s,*}")
done
bz_ceil=$(best "${ceilings[@]}")
ours_c=$(best "${ours_runs[@]}")
share=$(python3 -c "import sys; print('%.0f' % (100 * float(sys.argv[1]) / float(sys.argv[2])))" "$bz_ceil" "$ours_c")
echo "best of two: tessary $ours_c s, ceiling $bz_ceil s a tree"
echo "speed ratio (bzip2 time / tessary time): $(ratio "$bz_c" "$ours_c"); ceiling: bzip2 -9 on $cores cores at once $(ratio "$bz_c" "$bz_ceil"), share reached $share %"
same=0; differ=0
while IFS= read -r -d '' f; do
  if cmp -s "$work/ours/$f" "$work/base/$f.bz2"; then same=$((same + 1)); else differ=$((differ + 1)); fi
done < <(cd "$work/data" && find . -type f -print0)
echo "streams identical to bzip2 -9: $same, different: $differ"

# The two-at-a-time restore below works on a compressed copy of its own.
rm -rf "$work/pair" && cp -r "$work/base" "$work/pair"
for i in $(seq "$cores"); do rm -rf "$work/ceiling$i"; done

echo "== extract"
read -r bz_d u s < <( { time ( cd "$work/base" && find . -type f -print0 | sort -z | xargs -0 bzip2 -d ) ; } 2>&1 )
echo "bzip2 -d, one file after another: $bz_d s, cpu $(cpu "$u" "$s") s"
read -r bz_d2 u s < <( { time ( cd "$work/pair" && find . -type f -printf '%s %p\0' | sort -z -rn | sed -z 's/^[0-9]* //' | xargs -0 -P2 -n8 bzip2 -d ) ; } 2>&1 )
echo "bzip2 -d, two files at a time: $bz_d2 s (machine's two-core gain now: $(ratio "$bz_d" "$bz_d2"))"
out=$("$TESSARY_WINE" "$bench" run "$tessary" extract -f "\"$(win "$work/ours")\"")
ours_d=${out%% s,*}
echo "tessary extract: $out"
echo "speed ratio (bzip2 time / tessary time): $(ratio "$bz_d" "$ours_d")"
if diff -r -q "$work/data" "$work/ours" >/dev/null; then echo "tree restored byte for byte"; else echo "TREE DIFFERS"; fi
rm -rf "$work/base" "$work/ours" "$work/pair"

echo "== 200 MB of zeros"
mkdir -p "$work/zeros"
head -c 209715200 /dev/zero > "$work/zeros.raw"
bzip2 -9 -c "$work/zeros.raw" > "$work/zeros.bz2"
echo "stream: $(stat -c %s "$work/zeros.bz2") bytes"
t0=$(date +%s.%N); bzip2 -dc "$work/zeros.bz2" > /dev/null; t1=$(date +%s.%N)
bz_z=$(seconds "$t0" "$t1")
echo "bzip2 -dc > /dev/null: $bz_z s"
t0=$(date +%s.%N); bzip2 -dc "$work/zeros.bz2" > "$work/zeros.out"; t1=$(date +%s.%N)
bz_zf=$(seconds "$t0" "$t1")
echo "bzip2 -dc > file: $bz_zf s"
rm -f "$work/zeros.out"
out=$("$TESSARY_WINE" "$bench" restore "$(win "$work/zeros.bz2")")
echo "RestoreBuffer, size unknown: $out"
t=$(echo "$out" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')
echo "time ratio (RestoreBuffer / bzip2 -dc): $(ratio "$t" "$bz_z")"
echo "RestoreBuffer, size known: $("$TESSARY_WINE" "$bench" restore "$(win "$work/zeros.bz2")" 209715200)"
mkdir -p "$work/empty"
echo "tessary extract of an empty folder (start-up and end): $("$TESSARY_WINE" "$bench" run "$tessary" extract -f "\"$(win "$work/empty")\"")"
cp "$work/zeros.bz2" "$work/zeros/zeros"
out=$("$TESSARY_WINE" "$bench" run "$tessary" extract -f "\"$(win "$work/zeros")\"")
echo "tessary extract of the stream: $out"
echo "time ratio (tessary extract / bzip2 -dc > file): $(ratio "${out%% s,*}" "$bz_zf")"
if cmp -s "$work/zeros/zeros" "$work/zeros.raw"; then echo "zeros restored byte for byte"; else echo "ZEROS DIFFER"; fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
