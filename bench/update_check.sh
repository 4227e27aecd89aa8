#!/usr/bin/env bash
# An update check of an installed product that is already current: 5,000
# files, about 1 GB, all listed by the site (a folder here), so every file is
# read and its CRC-32 computed. Timed next to Python reading the same files
# and computing zlib.crc32, in the same run with the files in the page cache.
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
read -r py_s bytes < <(python_crc)
echo "Python zlib.crc32 over $((bytes >> 20)) MB in 5,000 files: $py_s s"
key='HKCU\Software\Vantrel\BenchCheck'
"$TESSARY_WINE" reg add "$key" /v Exe /d app.exe /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Path /d "$(win "$work/installed")" /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Version /d 5.0 /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v ProductName /d BenchCheck /f >/dev/null
cp "$build/bin/tessary.exe" "$work/"
t0=$(date +%s.%N)
( cd "$work" && "$TESSARY_WINE" tessary.exe install -u "$(win "$work/site")\\" -o BenchCheck )
t1=$(date +%s.%N)
ours_s=$(seconds "$t0" "$t1")
echo "tessary install (nothing to update), with program start: $ours_s s"
tr -d '\r' < "$work/tessary.log" | grep -E "Nothing to update|== " | head -3
echo "time ratio tessary / Python: $(ratio "$ours_s" "$py_s")"
"$TESSARY_WINE" reg delete "$key" /f >/dev/null
