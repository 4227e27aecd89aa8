#!/usr/bin/env bash
# The update client's downloader against curl, both fetching the same 500 MB
# file from nginx on 127.0.0.1 in this run; then staging a 1 GB file that the
# site holds as a bzip2 stream, with the downloader's peak working set.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
web="$(mktemp -d)"
trap '"$root/tests/servers/web_server" stop "$web"; stop_wine_env; rm -rf "$web"' EXIT
"$root/tests/servers/web_server" start "$web"
port="$(cat "$web/port")"
head -c $((500 << 20)) /dev/urandom > "$web/www/random.bin"
python3 -c "
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(1024):
        f.write((b'chunk %d ' % i).ljust(1 << 20, b'x'))" "$web/big.bin"
bzip2 -9 -c "$web/big.bin" > "$web/www/big.bin"
target="$web/target.bin"

t0=$(date +%s.%N)
curl -s -o "$target" "http://127.0.0.1:$port/random.bin"
t1=$(date +%s.%N)
curl_s=$(seconds "$t0" "$t1")
echo "curl, 500 MB: $curl_s s"
rm -f "$target"
t0=$(date +%s.%N)
out=$("$TESSARY_WINE" "$build/bench/bin/bench_download.exe" "http://127.0.0.1:$port/random.bin" "$(win "$target")" $((500 << 20)))
t1=$(date +%s.%N)
ours_s=$(seconds "$t0" "$t1")
echo "downloader, 500 MB: $out; with program start $ours_s s"
echo "time ratio downloader / curl: $(ratio "$ours_s" "$curl_s")"
cmp -s "$target" "$web/www/random.bin" && echo "same bytes as served" || echo "DIFFERENT BYTES"
rm -f "$target"
echo "staging a 1 GB file held as a bzip2 stream of $(( $(stat -c %s "$web/www/big.bin") / 1024 )) KB:"
"$TESSARY_WINE" "$build/bench/bin/bench_download.exe" "http://127.0.0.1:$port/big.bin" "$(win "$target")" $((1 << 30))
cmp -s "$target" "$web/big.bin" && echo "same bytes as the original" || echo "DIFFERENT BYTES"
