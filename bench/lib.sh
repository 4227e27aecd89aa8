# Sourced by the benchmark scripts: builds, loads the Wine helpers and gives
# the small conversions they share. Sets root and build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/wine-env"
# Mesa and the X libraries under Wine allocate from the host's glibc, whose
# thresholds follow the blocks freed during the run: in some runs it hands the
# heap back after every draw and faults it in again for the next frame (a
# third of the viewer's frame rate). A heap that is never handed back (no
# mapped blocks, no trimming; limits that 32-bit glibc takes too) makes every
# run measure the same thing.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=1073741824}"
if [ -n "${TESSARY_BENCH_IN_GUEST:-}" ]; then
  # In the emulated x86 PC (below): the 32-bit build, built by the host.
  build="$TESSARY_BENCH_IN_GUEST"
elif [ "${TESSARY_BENCH_ARCH:-}" = x86 ] && ! i386_runs; then
  # The 32-bit build, in the emulated x86 PC of scripts/x86-run, the whole
  # script there with its baselines, on a copy of the build on the guest's
  # own disk: its figures compare only with each other, never with a native
  # run's.
  build="${TESSARY_BUILD_DIR:-$root/build}"
  "$root/scripts/build" >/dev/null
  echo "bench: the 32-bit build in the emulated x86 PC; compare these figures only with each other" >&2
  TESSARY_X86_LOCAL="$build" TESSARY_BENCH_IN_GUEST="$(realpath "$build")" \
    exec "$root/scripts/x86-run" --command "$(realpath "$0")" "$@"
elif i386_runs; then
  build="${TESSARY_BUILD_DIR:-$root/build}"
  "$root/scripts/build" >/dev/null
else
  # This machine cannot execute 32-bit code: the 64-bit test build is measured
  # (TESSARY_BENCH_ARCH=x86 measures the 32-bit one, emulated).
  echo "bench: no 32-bit code on this machine; measuring the 64-bit test build" >&2
  export TESSARY_ARCH=x64
  build="${TESSARY_BUILD_DIR:-$root/build-x64}"
  "$root/scripts/build" >/dev/null
  use_wine_arch x64
fi

win() { local p="$1"; echo "Z:${p//\//\\}"; }
seconds() { python3 -c "import sys; print('%.2f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$@"; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$@"; }
