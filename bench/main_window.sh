#!/usr/bin/env bash
# Runs the main window benchmark under Wine in a prefix of its own: 1,000
# copies of the test plug-in that registers five file types, probed alone and
# listed by tessary.exe's main window on an Xvfb display.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
work="$(mktemp -d)"
"$TESSARY_WINE" "$build/bench/bin/bench_main_window.exe" "$(win "$work")" \
  "$(win "$build/tests/bin/plugins/formats.w5p")" "$(win "$build/bin/tessary.exe")"
rm -rf "$work"
