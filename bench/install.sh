#!/usr/bin/env bash
# Installation of 2,000 staged files (about 300 MB) by `tessary.exe update`
# under Wine, with its journal, saved copies and flushes, against `cp -r` of
# the same tree (and `cp -r` followed by `sync`) and against a Win32 program
# copying it file by file with CopyFileW under Wine, no flushes (Wine's own
# cost per file, the baseline the installation is held to), in the same run.
# Two cases:
# every file new to the product, and every file replacing an older one (each
# saved first). Prints figures and the peak working set; asserts nothing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work="$build/bench-install-data"
rm -rf "$work" && mkdir -p "$work"
start_wine_env "$build/bench-install-prefix"
trap 'stop_wine_env; rm -rf "$work"' EXIT

bench="$build/bench/bin/bench_folder.exe"
copier="$build/bench/bin/bench_copy_tree.exe"
mkdir -p "$work/prog" && cp "$build/bin/tessary.exe" "$work/prog/"
tessary="$(win "$work/prog/tessary.exe")"
product="$work/inst/Bench"

echo "== tree"
python3 - "$work" <<'PY'
import os, sys, random
work = sys.argv[1]
rng = random.Random(7)
total = 0
for tree, tag in (("new", b"N"), ("old", b"O")):
    for i in range(2000):
        folder = os.path.join(work, tree, "d%02d" % (i % 40))
        os.makedirs(folder, exist_ok=True)
        size = 150 * 1024 + (i % 7) * 1024
        block = tag + rng.randbytes(4095)
        data = (block * (size // 4096 + 1))[:size]
        with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
            f.write(data)
        if tree == "new":
            total += size
print("staged tree: 2000 files, %.1f MB" % (total / 1048576))
PY
key='HKCU\Software\Vantrel\TsqBench'
for v in "Exe app.exe" "Version 5.0" "ProductName Bench"; do
  set -- $v; "$TESSARY_WINE" reg add "$key" /v "$1" /d "$2" /f >/dev/null 2>&1
done
"$TESSARY_WINE" reg add "$key" /v Path /d "$(win "$product")" /f >/dev/null 2>&1
echo "processors: $(nproc), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

fresh_product() {
  rm -rf "$work/inst" "$work/prog/Bench.5.0" "$work/prog/rollback"
  mkdir -p "$product/plugins" && echo program > "$product/app.exe"
  cp -r "$work/new" "$work/prog/Bench.5.0"
}

TIMEFORMAT='%R'
for case in ${BENCH_CASES:-new replaced}; do
  echo "== every file $case"
  fresh_product
  [ "$case" = replaced ] && cp -r "$work/old/." "$product/"
  sync
  # One copy first, untimed: the first copy after the tree is written pays
  # for it once (seen: 0.9 s against 0.15-0.2 s for each copy after it).
  rm -rf "$work/copy"; cp -r "$work/new" "$work/copy"; rm -rf "$work/copy"; sync
  cp_s=$( { time cp -r "$work/new" "$work/copy" ; } 2>&1 )
  rm -rf "$work/copy"; sync
  cps_s=$( { time ( cp -r "$work/new" "$work/copy" && sync ) ; } 2>&1 )
  rm -rf "$work/copy"; sync
  # Timed as tessary is, from its start to its end (tessary's own start under
  # Wine takes about 0.2 s), and by its own clock over the copying alone.
  w32=$("$TESSARY_WINE" "$bench" run "$copier" "$(win "$work/new")" "$(win "$work/copy")")
  w32_loop=$(head -1 <<<"$w32") w32_run=$(tail -1 <<<"$w32")
  w32_s=${w32_run%% s,*} w32_loop_s=${w32_loop%% s,*}
  rm -rf "$work/copy"; sync
  out=$("$TESSARY_WINE" "$bench" run "$tessary" update -o Bench)
  ours=${out%% s,*}
  echo "cp -r: $cp_s s; cp -r then sync: $cps_s s; Win32 CopyFileW copy under Wine: $w32_s s with its start" \
    "($w32_loop_s s copying, ${w32_loop#*s, })"
  echo "tessary update: $out"
  echo "time ratio (tessary / cp -r): $(ratio "$ours" "$cp_s"); (tessary / cp -r then sync): $(ratio "$ours" "$cps_s");" \
    "(tessary / Win32 copy, each with its start): $(ratio "$ours" "$w32_s");" \
    "(tessary / the Win32 copy's copying alone): $(ratio "$ours" "$w32_loop_s")"
  if diff -r -q "$work/new" "$product" 2>/dev/null | grep -v '^Only in' | grep -q .; then
    echo "INSTALLED FILES DIFFER"
  else
    echo "installed files equal the staged tree"
  fi
  journal="$work/prog/rollback/Bench.5.0/_creport.txt"
  [ -f "$journal" ] && echo "journal: $(wc -l < "$journal") lines; saved copies: $(find "$work/prog/rollback" -name '*.bin' | wc -l)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
