#!/usr/bin/env bash
# Runs the probe benchmark under Wine in a prefix of its own, on 300 copies
# of the test plug-in that registers icons, file types and extensions.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARY_BUILD_DIR:-$root/build}"
"$root/scripts/build" >/dev/null
source "$root/scripts/wine-env"
start_wine_env "$build/bench-prefix"
trap stop_wine_env EXIT
work="$(mktemp -d)"
plugin="$build/tests/bin/plugins/${1:-register}.w5p"
wine "$build/bench/bin/bench_probe.exe" "Z:${work//\//\\}" "Z:${plugin//\//\\}"
rm -rf "$work"
