#!/usr/bin/env bash
# What a signed site costs the client: the 1 GB product of the update-check
# benchmark (5,000 files) against a site (a folder) that lists every file,
# first already current (the check reads and compares every file), then
# with nothing installed (every file staged: copied from the site, its CRC-32
# checked and, when signed, its SHA-256). Each run unsigned and signed (the
# key in the machine root, the manifest and its signature made with openssl),
# files in the page cache; each best of two (staging alone varies by a fifth
# from run to run under Wine); the ratios signed / unsigned.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
work="$(mktemp -d)"
trap 'stop_wine_env; rm -rf "$work"' EXIT
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/site.key" 2>/dev/null
openssl pkey -in "$work/site.key" -pubout -out "$work/site.pub"
cp "$build/bin/tessary.exe" "$work/"
python3 - "$work" <<'PY'
import hashlib, os, sys, time, zlib
work = sys.argv[1]
product, site = os.path.join(work, "installed"), os.path.join(work, "site")
os.makedirs(os.path.join(product, "plugins")); os.makedirs(site)
open(os.path.join(product, "app.exe"), "wb").write(b"program")
exe = open(os.path.join(work, "tessary.exe"), "rb").read()
now = int(time.time())
root = ('<Tessary version="0" link="x" serial="%d" expires="%d" exesize="%d" exesha256="%s">\n'
        % (now, now + 86400, len(exe), hashlib.sha256(exe).hexdigest()))
lines = ['<Product name="BenchSigned.5.0" basefolder="BenchSigned_5_0">\n']
block = os.urandom(1 << 20)
for i in range(5000):
    folder = "data%02d" % (i % 50)
    os.makedirs(os.path.join(product, folder), exist_ok=True)
    os.makedirs(os.path.join(site, "BenchSigned_5_0", folder), exist_ok=True)
    size = 100000 + (i * 7919) % 230000          # 100 to 330 KB, about 1 GB in all
    data = (block[i % 997:] + block)[:size]
    for where in (os.path.join(product, folder), os.path.join(site, "BenchSigned_5_0", folder)):
        with open(os.path.join(where, "f%04d.bin" % i), "wb") as f:
            f.write(data)
    lines.append('<Folder name="%s"><File name="f%04d.bin" size="%d" crc="%08x" sha256="%s" csize="%d"/></Folder>\n'
                 % (folder, i, size, zlib.crc32(data), hashlib.sha256(data).hexdigest(), size))
lines.append("</Product>\n</Tessary>\n")
open(os.path.join(work, "signed.xml"), "w").write(root + "".join(lines))
open(os.path.join(work, "unsigned.xml"), "w").write('<Tessary version="0" link="x">\n' + "".join(lines))
PY
openssl dgst -sha256 -sign "$work/site.key" -out "$work/signed.xml.sig" "$work/signed.xml"
key='HKCU\Software\Vantrel\BenchSigned'
"$TESSARY_WINE" reg add "$key" /v Exe /d app.exe /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Path /d "$(win "$work/installed")" /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v Version /d 5.0 /f >/dev/null
"$TESSARY_WINE" reg add "$key" /v ProductName /d BenchSigned /f >/dev/null
settings='HKLM\Software\Vantrel\Tessary'
pem=$(tr '\n' ' ' <"$work/site.pub")

# One mode: the site's manifest as given, the key set or not; the best of
# `rounds` runs.
run() {
  local mode="$1" rounds="$2" best="" round
  cp "$work/$mode.xml" "$work/site/tessary.xml"
  rm -f "$work/site/tessary.xml.sig"
  if [ "$mode" = signed ]; then
    cp "$work/signed.xml.sig" "$work/site/tessary.xml.sig"
    "$TESSARY_WINE" reg add "$settings" /v UpdateKey /d "$pem" /f >/dev/null
  else
    "$TESSARY_WINE" reg delete "$settings" /v UpdateKey /f >/dev/null 2>&1 || true
  fi
  "$TESSARY_WINE" reg delete "$settings" /v UpdateSerial /f >/dev/null 2>&1 || true
  for ((round = 0; round < rounds; ++round)); do
    # No check record: every installed file is read, as on a first check.
    rm -rf "$work/BenchSigned.5.0" "$work/BenchSigned.5.0.check" "$work/tessary.log"
    local t0 t1 s
    t0=$(date +%s.%N)
    ( cd "$work" && "$TESSARY_WINE" tessary.exe install -u "$(win "$work/site")\\" -o BenchSigned )
    t1=$(date +%s.%N)
    s=$(seconds "$t0" "$t1")
    if tr -d '\r' <"$work/tessary.log" | grep -q "Update refused"; then
      echo "bench: the $mode run was refused:" >&2
      tr -d '\r' <"$work/tessary.log" | grep "Update refused" >&2
      exit 1
    fi
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)" "$s" "$best"; then
      best="$s"
    fi
  done
  echo "$best"
}

cat "$work"/site/BenchSigned_5_0/*/* >/dev/null  # the page cache, for every run alike
current_unsigned=$(run unsigned 2)
current_signed=$(run signed 2)
echo "update check, product current (every file read and compared): unsigned $current_unsigned s, signed" \
  "$current_signed s, ratio $(ratio "$current_signed" "$current_unsigned")"
rm -rf "$work/installed"/data*
staging_unsigned=$(run unsigned 2)
staged=$(du -sm "$work/BenchSigned.5.0" | cut -f1)
staging_signed=$(run signed 2)
echo "update check and staging of all files ($staged MB): unsigned $staging_unsigned s, signed" \
  "$staging_signed s, ratio $(ratio "$staging_signed" "$staging_unsigned")"
"$TESSARY_WINE" reg delete "$settings" /v UpdateKey /f >/dev/null 2>&1 || true
"$TESSARY_WINE" reg delete "$settings" /v UpdateSerial /f >/dev/null 2>&1 || true
"$TESSARY_WINE" reg delete "$key" /f >/dev/null
