#!/usr/bin/env bash
# Runs the CRC-32 benchmark under Wine in a prefix of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
work="$(mktemp -d)"
"$TESSARY_WINE" "$build/bench/bin/bench_crc32.exe" "$(win "$work")"
rm -rf "$work"
