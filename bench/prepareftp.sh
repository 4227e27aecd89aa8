#!/usr/bin/env bash
# prepareftp of a generated release workspace (about 1,000 files and 300 MB per
# release, a third changed) by tessary.exe under Wine, against Linux
# `bzip2 -9` run on the same changed files one after another. Also checks
# that a one-thread run writes byte-identical manifests. Prints figures;
# asserts nothing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$build/bench-prepareftp-data"
rm -rf "$work" && mkdir -p "$work"
start_wine_env "$build/bench-prepareftp-prefix"
trap 'stop_wine_env; rm -rf "$work"' EXIT

bench="$build/bench/bin/bench_prepareftp.exe"

echo "== workspace"
"$TESSARY_WINE" "$bench" make "$(win "$work/ws")"
cp "$build/bin/tessary.exe" "$work/ws/"
echo "processors: $(nproc)"

echo "== bzip2 -9 over the changed files, one after another"
mkdir -p "$work/bz"
( cd "$work/ws/updated" && find . -type f | sort ) > "$work/all.txt"
: > "$work/changed.txt"
while IFS= read -r f; do
  cmp -s "$work/ws/updated/$f" "$work/ws/released/$f" || echo "$f" >> "$work/changed.txt"
done < "$work/all.txt"
echo "changed files: $(wc -l < "$work/changed.txt")"
t0=$(date +%s.%N)
n=0
while IFS= read -r f; do
  n=$((n + 1)); bzip2 -9 -c "$work/ws/updated/$f" > "$work/bz/$n.bz2"
done < "$work/changed.txt"
t1=$(date +%s.%N)
bz=$(seconds "$t0" "$t1")
echo "bzip2 -9: $bz s"
rm -rf "$work/bz"

echo "== tessary prepareftp"
out=$(cd "$work/ws" && "$TESSARY_WINE" "$bench" run "$(win "$work/ws/tessary.exe")" prepareftp)
echo "tessary prepareftp: $out"
ours=${out%% s,*}
echo "speed ratio (bzip2 time / prepareftp time): $(ratio "$bz" "$ours") (goal: at least 1.5 on 2 cores)"
tr -d '\r' < "$work/ws/tessary.log" | grep '^;Scanned' || true
largest=$(sort -n <(xargs -d '\n' -I{} stat -c %s "$work/ws/updated/{}" < "$work/changed.txt") | tail -1)
echo "largest changed file: $(python3 -c "print('%.1f MB' % ($largest / 1048576))")"

echo "== one-thread run, for the manifests"
mv "$work/ws/changes" "$work/changes.threads"
out=$(cd "$work/ws" && WINEDEBUG=-all taskset -c 0 "$TESSARY_WINE" "$bench" run "$(win "$work/ws/tessary.exe")" prepareftp)
echo "tessary prepareftp on one core: $out"
same=yes
for f in tessary.xml Meridel_5_0/updates.xml Vx_Studio_6_0/updates.xml; do
  cmp -s "$work/changes.threads/$f" "$work/ws/changes/$f" || same=no
done
echo "manifests byte-identical to the two-core run: $same"
