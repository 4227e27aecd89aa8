#!/usr/bin/env bash
# Runs the probe benchmark under Wine in a prefix of its own, on 300 copies
# of the test plug-in that registers icons, file types and extensions.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
work="$(mktemp -d)"
plugin="$build/tests/bin/plugins/${1:-register}.w5p"
"$TESSARY_WINE" "$build/bench/bin/bench_probe.exe" "$(win "$work")" "$(win "$plugin")"
rm -rf "$work"
