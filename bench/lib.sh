# Sourced by the benchmark scripts: builds, loads the Wine helpers and gives
# the small conversions they share. Sets root and build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSARY_BUILD_DIR:-$root/build}"
"$root/scripts/build" >/dev/null
source "$root/scripts/wine-env"

win() { local p="$1"; echo "Z:${p//\//\\}"; }
seconds() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$@"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }
