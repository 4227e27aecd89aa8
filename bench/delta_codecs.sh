#!/usr/bin/env bash
# Delta codecs on the same pairs of files, each against the whole file's bzip2 -9
# copy (what an update site holds today) measured in the same run: delta bytes,
# seconds and peak resident memory to make and to apply it, next to bzip2 -9 and
# bzip2 -d of the whole file. Linux tools from Debian (zstd, xdelta3, bsdiff),
# no Wine: the codecs' own behaviour, before any of them is built into the
# program. Figures and reasons: docs/deltas.md.
#
#   bench/delta_codecs.sh [OLD.exe NEW.exe]
#
# Without arguments the 32-bit tessary.exe is built at the newest commit that
# changes the program and at the commit before it, in a temporary worktree
# beside this one (removed at the end). DELTA_PAIRS picks pairs (default "exe
# model data"), DELTA_CODECS codecs (default "zstd pieces xdelta3 bsdiff";
# pieces: zstd in the pieces a 32-bit process can hold, files over 32 MB only),
# DELTA_BIG_MB the size of the large data file (default 200).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
renice -n 19 -p $$ >/dev/null
for tool in zstd xdelta3 bsdiff bspatch bzip2 python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "delta_codecs: $tool is missing (apt-get install zstd xdelta3 bsdiff time)" >&2; exit 2; }
done
pairs="${DELTA_PAIRS:-exe model data}"
codecs=" ${DELTA_CODECS:-zstd pieces xdelta3 bsdiff} "
big_mb="${DELTA_BIG_MB:-200}"
work="$(mktemp -d)"
src=""
cleanup() {
  if [ -n "$src" ]; then git -C "$root" worktree remove --force "$src" >/dev/null 2>&1 || rm -rf "$src"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two builds of the program from consecutive commits that change it.
build_exe_pair() {
  local changed
  changed="$(git -C "$root" log -n 1 --format=%H HEAD -- . ':!tests' ':!bench' ':!docs' ':!scripts' ':!*.md')"
  # Beside the worktree, at its depth, so that ccache finds what it compiled.
  src="$(mktemp -d "$root-delta.XXXXXX")"
  git -C "$root" worktree add --detach -q -f "$src" "$changed"
  mkdir -p "$src/build"
  ln -s "$(realpath "$root/build/deps")" "$src/build/deps"
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$(dirname "$root")" CCACHE_NOHASHDIR=1
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$src/build" tessary >/dev/null
  cp "$src/build/bin/tessary.exe" "$work/exe.new"
  git -C "$src" checkout -q --detach "$changed^"
  ninja -C "$src/build" tessary >/dev/null
  cp "$src/build/bin/tessary.exe" "$work/exe.old"
  echo "exe: tessary.exe (32-bit) at ${changed:0:7}^ and ${changed:0:7}"
  git -C "$root" worktree remove --force "$src"
  src=""
}

# A 3D model with 1 % of its bytes changed, in runs of 16 bytes at positions
# drawn from a fixed seed (edits cluster in real files, they are not single bytes).
make_model_pair() {
  local model="${DELTA_MODEL:-/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb}"
  cp "$model" "$work/model.old"
  python3 - "$work/model.old" "$work/model.new" <<'EOF'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
rng = random.Random(35)
for _ in range(len(data) // 100 // 16):
    at = rng.randrange(0, len(data) - 16)
    data[at:at + 16] = rng.randbytes(16)
open(sys.argv[2], 'wb').write(data)
EOF
  echo "model: ${model#/usr/share/assimp/models/}, 1 % of its bytes changed"
}

# A large data file with structure (records of a counter, a few random bytes
# and one of 256 fixed patterns), then 1 MB inserted in the middle and the last
# 1 MB replaced.
make_data_pair() {
  python3 - "$work/data.old" "$work/data.new" "$big_mb" <<'EOF'
import random, struct, sys
rng = random.Random(35)
size = int(sys.argv[3]) << 20
patterns = [rng.randbytes(20) for _ in range(256)]
with open(sys.argv[1], 'wb') as out:
    n = 0
    while n < size:
        chunk = bytearray()
        base = n // 32
        for i in range(32768):
            chunk += struct.pack('<I', base + i) + rng.randbytes(8) + patterns[rng.getrandbits(8)]
        out.write(chunk[:size - n])
        n += len(chunk)
mb = 1 << 20
with open(sys.argv[1], 'rb') as f:
    data = f.read()
half = (len(data) // 2) & ~4095
with open(sys.argv[2], 'wb') as out:
    out.write(data[:half]); out.write(rng.randbytes(mb)); out.write(data[half:-mb]); out.write(rng.randbytes(mb))
EOF
  echo "data: ${big_mb} MB with structure, 1 MB inserted in the middle, the last 1 MB changed"
}

# Runs a command under /usr/bin/time: sets secs and peak (MB resident).
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r secs peak_kb <"$work/time"
  peak=$((peak_kb / 1024))
}
size_of() { stat -c %s "$1"; }
pct() { python3 -c "import sys; print('%.1f' % (100.0 * float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / max(float(sys.argv[2]), 0.01)))" "$@"; }
log2_up() { python3 -c "import sys; n = max(int(sys.argv[1]), 1); print(max((n - 1).bit_length(), 10))" "$1"; }

row() {  # name codec bytes bz2 enc_s enc_mb dec_s dec_mb bzd_s ok
  printf '%-6s %-14s %11s %6s%% %8s %7s %8s %7s %6s %s\n' "$1" "$2" "$3" "$(pct "$3" "$4")" "$5" "$6" "$7" "$8" \
    "$(ratio "$7" "$9")" "${10}"
}

run_pair() {  # name
  local name="$1" old="$work/$1.old" new="$work/$1.new" d="$work/$1.delta" out="$work/$1.out"
  local n bz bzd w b ok
  n=$(size_of "$new")
  measure bzip2 -9 -k -f "$new"
  bz=$(size_of "$new.bz2")
  local bze=$secs bzm=$peak
  measure bash -c 'bzip2 -d -c "$1" >"$2"' _ "$new.bz2" "$out"
  bzd=$secs
  row "$name" "bzip2 -9 whole" "$bz" "$bz" "$bze" "$bzm" "$secs" "$peak" "$bzd" "(file $n bytes)"
  rm -f "$new.bz2"

  # zstd: the base as a prefix the frame refers to, the window covering base
  # and result (the decoder must allow that window). Level 19 up to 32 MB;
  # above, level 9: 19 costs minutes there and finds nothing more.
  local level=19
  [ "$n" -gt $((32 << 20)) ] && level=9
  if [[ "$codecs" == *" zstd "* ]]; then
  w=$(log2_up "$(( $(size_of "$old") + n ))")
  measure zstd -q -f -$level --single-thread --long="$w" --patch-from="$old" "$new" -o "$d"
  local es=$secs em=$peak
  measure zstd -q -d -f --long="$w" --patch-from="$old" "$d" -o "$out"
  cmp -s "$out" "$new" && ok=ok || ok=WRONG
  row "$name" "zstd -$level w=$w" "$(size_of "$d")" "$bz" "$es" "$em" "$secs" "$peak" "$bzd" "$ok"
  fi

  # zstd in pieces, as a 32-bit process can hold them: 32 MB of the result
  # at a time, each against 64 MB of the base starting 16 MB before the
  # piece's own offset (so shifts up to 16 MB still find their match);
  # window 2^27, the decoder's default limit.
  if [[ "$codecs" == *" pieces "* ]] && [ "$n" -gt $((32 << 20)) ]; then
    local piece=$((32 << 20)) i=0 total=0 msum=0 mmax=0 asum=0 amax=0 at from bsz
    bsz=$(( $(size_of "$old") >> 20 ))
    : >"$out"
    while [ $((i * piece)) -lt "$n" ]; do
      at=$((i * 32))
      from=$((at - 16)); [ $from -gt $((bsz - 64)) ] && from=$((bsz - 64)); [ $from -lt 0 ] && from=0
      dd if="$new" of="$work/piece" bs=1M skip=$at count=32 status=none
      dd if="$old" of="$work/range" bs=1M skip=$from count=64 status=none
      measure zstd -q -f -$level --single-thread --long=27 --patch-from="$work/range" "$work/piece" -o "$d"
      msum=$(python3 -c "print(round($msum + $secs, 2))"); [ $peak -gt $mmax ] && mmax=$peak
      total=$((total + $(size_of "$d")))
      measure zstd -q -d -f --long=27 --patch-from="$work/range" "$d" -o "$work/piece.out"
      asum=$(python3 -c "print(round($asum + $secs, 2))"); [ $peak -gt $amax ] && amax=$peak
      cat "$work/piece.out" >>"$out"
      i=$((i + 1))
    done
    cmp -s "$out" "$new" && ok=ok || ok=WRONG
    row "$name" "zstd -$level pieces" "$total" "$bz" "$msum" "$mmax" "$asum" "$amax" "$bzd" "$ok ($i pieces)"
    rm -f "$work/piece" "$work/range" "$work/piece.out"
  fi

  # xdelta3: the source buffer (-B) must hold the whole base for matches
  # across it; djw is its own secondary coder, lzma would need liblzma too.
  b=$(( ($(size_of "$old") + 1048575) / 1048576 * 1048576 ))
  local kinds=""
  [[ "$codecs" == *" xdelta3 "* ]] && kinds="djw lzma"
  for s in $kinds; do
    measure xdelta3 -e -f -9 -S "$s" -B "$b" -s "$old" "$new" "$d"
    es=$secs em=$peak
    measure xdelta3 -d -f -B "$b" -s "$old" "$d" "$out"
    cmp -s "$out" "$new" && ok=ok || ok=WRONG
    row "$name" "xdelta3 -9 $s" "$(size_of "$d")" "$bz" "$es" "$em" "$secs" "$peak" "$bzd" "$ok"
  done

  # bsdiff: suffix sort of the whole base (about 9 times its size while
  # making, with Debian's 32-bit offsets); bspatch holds base and result whole.
  # Beyond 64 MB it is left out: it takes more memory than a 32-bit process
  # has, and more than a quarter of an hour for 200 MB.
  if [[ "$codecs" == *" bsdiff "* ]] && [ "$(size_of "$old")" -le $((64 << 20)) ]; then
    measure bsdiff "$old" "$new" "$d"
    es=$secs em=$peak
    measure bspatch "$old" "$out" "$d"
    cmp -s "$out" "$new" && ok=ok || ok=WRONG
    row "$name" "bsdiff" "$(size_of "$d")" "$bz" "$es" "$em" "$secs" "$peak" "$bzd" "$ok"
  elif [[ "$codecs" == *" bsdiff "* ]]; then
    printf '%-6s %-14s not run: about %s MB to make (9 times the base)\n' "$name" bsdiff $(( $(size_of "$old") * 9 >> 20 ))
  fi
  rm -f "$d" "$out"
}

for p in $pairs; do
  case "$p" in
    exe) if [ $# -eq 2 ]; then cp "$1" "$work/exe.old"; cp "$2" "$work/exe.new"; echo "exe: $1 -> $2"; else build_exe_pair; fi ;;
    model) make_model_pair ;;
    data) make_data_pair ;;
    *) echo "delta_codecs: unknown pair $p" >&2; exit 2 ;;
  esac
done
echo
echo "bytes: delta (or bzip2 copy) size; % of bzip2: against the whole file's bzip2 -9 copy;"
echo "make/apply: seconds and peak resident MB; apply/bz2-d: applying against bzip2 -d of the whole file"
printf '%-6s %-14s %11s %7s %8s %7s %8s %7s %6s %s\n' pair codec bytes "%bz2" make_s make_MB apply_s apply_MB "/bz2-d" result
for p in $pairs; do
  run_pair "$p"
  rm -f "$work/$p.old" "$work/$p.new"
done
