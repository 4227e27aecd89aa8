# Sourced by the benchmark scripts: builds, loads the Wine helpers and gives
# the small conversions they share. Sets root and build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/wine-env"
if i386_runs; then
  build="${TESSARY_BUILD_DIR:-$root/build}"
  "$root/scripts/build" >/dev/null
else
  # This machine cannot execute 32-bit code: the 64-bit test build is measured.
  echo "bench: no 32-bit code on this machine; measuring the 64-bit test build" >&2
  export TESSARY_ARCH=x64
  build="${TESSARY_BUILD_DIR:-$root/build-x64}"
  "$root/scripts/build" >/dev/null
  use_wine_arch x64
fi

win() { local p="$1"; echo "Z:${p//\//\\}"; }
seconds() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$@"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }
