#!/usr/bin/env bash
# Runs the CRC-32 benchmark under Wine in a prefix of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARY_BUILD_DIR:-$root/build}"
"$root/scripts/build" >/dev/null
source "$root/scripts/wine-env"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
work="$(mktemp -d)"
wine "$build/bench/bin/bench_crc32.exe" "Z:${work//\//\\}"
rm -rf "$work"
