#!/usr/bin/env bash
# An update check of an installed product that is already current: 5,000
# files, about 1 GB, all listed by the site (a folder here). The cold check
# (no check record) reads every file and computes its CRC-32; the warm one
# takes them from the record the cold one wrote. Timed next to Python reading
# the same files and computing zlib.crc32, in the same run with the files in
# the page cache.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
work="$(mktemp -d)"
trap 'stop_wine_env; rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys, zlib
work = sys.argv[1]
product, site = os.path.join(work, "installed"), os.path.join(work, "site")
os.makedirs(os.path.join(product, "plugins")); os.makedirs(site)
open(os.path.join(product, "app.exe"), "wb").write(b"program")
lines = ['<Tessary>\n<Product name="BenchCheck.5.0">\n']
block = os.urandom(1 << 20)
for i in range(5000):
    folder = "data%02d" % (i % 50)
    os.makedirs(os.path.join(product, folder), exist_ok=True)
    size = 100000 + (i * 7919) % 230000          # 100 to 330 KB, about 1 GB in all
    data = (block[i % 997:] + block)[:size]
    with open(os.path.join(product, folder, "f%04d.bin" % i), "wb") as f:
        f.write(data)
    lines.append('<Folder name="%s"><File name="f%04d.bin" size="%d" crc="%08x" csize="%d"/></Folder>\n'
                 % (folder, i, size, zlib.crc32(data), size))
lines.append("</Product>\n</Tessary>\n")
open(os.path.join(site, "tessary.xml"), "w").write("".join(lines))
PY
python_crc() {
  python3 - "$work/installed" <<'PY'
import os, sys, time, zlib
start = time.time(); total = 0
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        with open(os.path.join(folder, name), "rb") as f:
            crc = 0
            while True:
                chunk = f.read(1 << 20)
                if not chunk: break
                crc = zlib.crc32(chunk, crc)
                total += len(chunk)
print("%.2f %d" % (time.time() - start, total))
PY
}
python_crc >/dev/null  # fills the page cache for both
# Best of three, as the warm check below: the figures are a tenth of a second
# or less, where a busy moment of the machine counts.
py_s=
for round in 1 2 3; do
  read -r s bytes < <(python_crc)
  [ -z "$py_s" ] || python3 -c "import sys; sys.exit(float(sys.argv[1]) >= float(sys.argv[2]))" "$s" "$py_s" && py_s=$s
done
echo "Python zlib.crc32 over $((bytes >> 20)) MB in 5,000 files (best of three): $py_s s"
key='HKCU\Software\Vantrel\BenchCheck'
"$TESSARY_WINE" reg add "$key" /v Exe /d app.exe /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Path /d "$(win "$work/installed")" /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Version /d 5.0 /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v ProductName /d BenchCheck /f >/dev/null
cp "$build/bin/tessary.exe" "$work/"
# A product installed just now is read again until its files are older than
# the check record's time margin (2 s): wait that out, as a user's product has.
sleep 3
# One check: seconds with program start, then the comparison's own line of
# the log (seconds, reading the check record included; files read, files the
# check record knew unchanged).
check() {
  local t0 t1
  : > "$work/tessary.log"
  t0=$(date +%s.%N)
  ( cd "$work" && "$TESSARY_WINE" tessary.exe install -u "$(win "$work/site")\\" -o BenchCheck )
  t1=$(date +%s.%N)
  run_s=$(seconds "$t0" "$t1")
  line=$(tr -d '\r' < "$work/tessary.log" | grep "installed files compared in" | tail -1)
  compare_s=$(sed -n 's/.*compared in \([0-9.]*\) s.*/\1/p' <<<"$line")
  counts=$(sed -n 's/.* s, \(.*\)$/\1/p' <<<"$line")
  outcome=$(tr -d '\r' < "$work/tessary.log" | grep -E "Nothing to update|is incomplete|== " | grep -v "Internet Update" | head -3)
}
rm -f "$work/BenchCheck.5.0.check"
check
cold_run=$run_s cold_s=$compare_s cold_outcome=$outcome
echo "cold check (no check record: every file read, the record written): $cold_run s with program start," \
     "comparison $cold_s s ($counts)"
[ -f "$work/BenchCheck.5.0.check" ] && echo "check record: $(stat -c %s "$work/BenchCheck.5.0.check") bytes"
warm_s=
for round in 1 2 3; do
  check
  if [ -z "$warm_s" ] || python3 -c "import sys; sys.exit(float(sys.argv[1]) >= float(sys.argv[2]))" "$compare_s" "$warm_s"; then
    warm_run=$run_s warm_s=$compare_s warm_counts=$counts warm_outcome=$outcome
  fi
  [ "$outcome" = "$cold_outcome" ] || warm_outcome=$outcome
done
echo "warm check (with the check record, best of three): $warm_run s with program start, comparison $warm_s s" \
     "($warm_counts)"
echo "Python zlib.crc32 over the same files: $py_s s"
echo "time ratio cold comparison / Python: $(ratio "$cold_s" "$py_s")"
echo "speed ratio Python / warm comparison: $(ratio "$py_s" "$(python3 -c "import sys; print(max(float(sys.argv[1]), 0.001))" "$warm_s")") (goal at least 10)"
echo "time ratio warm / cold, with program start: $(ratio "$warm_run" "$cold_run")"
echo "outcome: $(head -1 <<<"$cold_outcome")"
if [ "$cold_outcome" = "$warm_outcome" ]; then echo "same outcome with and without the record: yes"
else echo "same outcome with and without the record: NO"; echo "cold: $cold_outcome"; echo "warm: $warm_outcome"; fi
"$TESSARY_WINE" reg delete "$key" /f >/dev/null
