#!/usr/bin/env bash
# Runs the viewer benchmark under Wine (Mesa's software renderer on Xvfb) on
# the largest glTF 2.0 model of Debian's assimp-testmodels, or on the file given.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
model="${1:-$(find /usr/share/assimp/models/glTF2 -name '*.gl[tb]*' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)}"
"$TESSARY_WINE" "$build/bench/bin/bench_viewer.exe" "$(win "$model")"
