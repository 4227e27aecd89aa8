# Sourced by scripts/x86-run and scripts/test-x86: the emulated x86-64 PC that
# runs 32-bit Windows programs on machines that cannot execute 32-bit code.
# The guest (a Debian root file system with 32-bit Wine, its own kernel and a
# ready Wine prefix) is built on first use into a cache folder outside the
# work tree, under a name that carries the hash of its recipe, so a changed
# recipe builds a new one. Every run boots it with -snapshot: nothing a run
# does stays in the image.

x86_recipe="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
x86_root="$(cd "$x86_recipe/../.." && pwd)"

# Where built guests are kept.
x86_cache() {
  if [ -n "${TESSARY_X86_CACHE:-}" ]; then echo "$TESSARY_X86_CACHE"
  elif [ "$(id -u)" = 0 ]; then echo /var/cache/tessary-x86
  else echo "${XDG_CACHE_HOME:-$HOME/.cache}/tessary-x86"; fi
}

# The files that decide what the image holds; the runner (this file) and the
# in-guest session do not, so they can change without a rebuild.
x86_image_dir() {
  local suite
  suite="$(. /etc/os-release; echo "${VERSION_CODENAME:-unknown}")"
  echo "$(x86_cache)/guest-$suite-$(cat "$x86_recipe/build-image" "$x86_recipe/init" "$x86_recipe/packages" \
    | sha256sum | cut -c1-16)"
}

x86_need_tools() {
  local missing=() p
  for p in qemu-system-x86 mmdebstrap e2fsprogs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo_=(); [ "$(id -u)" = 0 ] || sudo_=(sudo)
  echo "x86: installing ${missing[*]}" >&2
  "${sudo_[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Builds the guest unless the current recipe's is there. One builder at a
# time (a lock in the cache folder); the image is built under a temporary name
# and renamed when complete, so an interrupted build leaves nothing that a run
# could take for a guest.
x86_ensure_guest() {
  local image cache
  image="$(x86_image_dir)"
  [ -f "$image/ready" ] && return 0
  x86_need_tools
  cache="$(x86_cache)"
  mkdir -p "$cache"
  (
    flock 9
    [ -f "$image/ready" ] && exit 0
    # Holding the lock, any build folder left is from an interrupted build.
    rm -rf "$cache"/build.*
    local work="$cache/build.$$" start=$SECONDS
    echo "x86: building the test guest $(basename "$image") (about 10 to 15 minutes)" >&2
    "$x86_recipe/build-image" "$work" || { rm -rf "$work"; exit 1; }
    touch "$work/ready"
    mv -T "$work" "$image"
    # Guests of older recipes are of no further use.
    local old
    for old in "$cache"/guest-*; do
      [ "$old" = "$image" ] || rm -rf "$old"
    done
    echo "x86: test guest built in $((SECONDS - start)) s" >&2
  ) 9>"$cache/lock"
}

# A host folder the guest may mount at the same path: not the root and none of
# the guest's own system folders.
x86_shareable() {
  case "$1" in
    /|/tmp|/usr|/usr/*|/etc|/etc/*|/var|/var/lib|/var/lib/tessary-x86|/var/lib/tessary-x86/*|/proc|/proc/*|/sys|/sys/*|/dev|/dev/*|/run|/run/*|/bin|/bin/*|/sbin|/sbin/*|/lib|/lib/*|/lib32|/lib64|/boot|/boot/*) return 1 ;;
  esac
  [ -d "$1" ]
}

# x86_boot IMAGE_DIR RUN_DIR SNAPSHOT(yes|no) [SHARED_FOLDER...]
# Boots the guest on RUN_DIR/job (a bash script) with RUN_DIR and the shared
# folders mounted at their host paths, passes the job's standard output and
# error through as they come and returns the job's exit code (125 when the
# guest ended without one; its console is then shown).
x86_boot() {
  local image="$1" run="$2" snapshot="$3"; shift 3
  local folders=() f kept i=0 args=()
  # Each folder once, and none inside another one that is shared.
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    x86_shareable "$f" || { echo "x86: not shared with the guest: $f" >&2; continue; }
    for kept in "${folders[@]}"; do case "$f/" in "$kept"/*) continue 2 ;; esac; done
    folders+=("$f")
  done < <(for f in "$@"; do realpath -m "$f"; done | sort -u)
  # Cached: Wine loads programs wrongly from an uncached 9p mount (zeros
  # where the import table should be). Nothing changes the shared folders
  # from the host's side during a run, and the guest writes everything back
  # before it powers off.
  : > "$run/mounts"
  for f in "${folders[@]}"; do
    i=$((i + 1))
    echo "share$i trans=virtio,version=9p2000.L,cache=loose,msize=524288 $f" >> "$run/mounts"
    args+=(-virtfs "local,path=$f,mount_tag=share$i,security_model=none,multidevs=remap")
  done
  [ "$snapshot" = yes ] && args+=(-snapshot)
  : > "$run/stdout"
  : > "$run/stderr"
  rm -f "$run/rc"
  # -cpu max needs smap=off: with SMAP, 64-bit Wine's ntdll faults at an iretq.
  qemu-system-x86_64 -machine pc -accel tcg,thread=multi -cpu max,smap=off \
    -smp "${TESSARY_X86_CPUS:-2}" -m "${TESSARY_X86_MEMORY:-3072}" \
    -nodefaults -display none -no-reboot -rtc base=utc -nic none \
    -device virtio-rng-pci \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 loglevel=${TESSARY_X86_LOGLEVEL:-3} panic=1 init=/usr/local/sbin/tessary-x86-init tessary.run=$run" \
    -drive "file=$image/disk.img,format=raw,if=virtio,cache=unsafe" \
    -serial "file:$run/console.log" \
    -virtfs "local,path=$run,mount_tag=run,security_model=none,multidevs=remap" \
    "${args[@]}" </dev/null &
  local qemu=$!
  # Interrupted, the guest goes too.
  trap "kill $qemu 2>/dev/null; exit 130" INT TERM HUP
  tail -n +1 -f --pid=$qemu "$run/stdout" &
  local out=$!
  tail -n +1 -f --pid=$qemu "$run/stderr" >&2 &
  local err=$!
  local status=0
  wait $qemu || status=$?
  wait $out $err 2>/dev/null || true
  trap - INT TERM HUP
  if [ -f "$run/rc" ]; then return "$(cat "$run/rc")"; fi
  echo "x86: the guest ended without an exit code (QEMU: $status); its console:" >&2
  tail -n 40 "$run/console.log" >&2 || true
  return 125
}

# x86_guest_command [--share FOLDER]... COMMAND [ARGS...]
# Runs a Linux command in a fresh boot of the guest, in the current folder, in
# a session with 32-bit Wine ready (see session): the repository and the
# current folder are shared, and so is each --share folder.
#
#
# The Wine prefix: the caller's WINEPREFIX when one is set (shared, and made
# from the guest's prefix first when it holds none), as natively; else the
# guest's own, fresh at every boot. With TESSARY_X86_LOCAL=BUILD (a test run),
# the session moves BUILD and the guest's own prefix onto the guest's disk
# for the run instead, the prefix at BUILD/wineprefix (see session).
x86_guest_command() {
  local shares=("$x86_root" "$PWD") image
  image="$(x86_image_dir)"
  while [ "${1:-}" = --share ]; do shares+=("$2"); shift 2; done
  if [ -n "${TESSARY_X86_LOCAL:-}" ]; then
    shares+=("$TESSARY_X86_LOCAL")
  elif [ -n "${WINEPREFIX:-}" ]; then
    WINEPREFIX="$(realpath -m "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$(dirname "$WINEPREFIX")"
      cp -a "$image/wineprefix" "$WINEPREFIX"
    fi
    shares+=("$WINEPREFIX")
  fi
  local extra
  if [ -n "${TESSARY_X86_SHARE:-}" ]; then
    IFS=: read -r -a extra <<<"$TESSARY_X86_SHARE"
    shares+=("${extra[@]}")
  fi
  local run
  run="$(mktemp -d "${TMPDIR:-/tmp}/tessary-x86-run.XXXXXX")"
  {
    echo "cd $(printf %q "$PWD") 2>/dev/null || cd /"
    # Settings of Wine, the tests and the locale go along; where Wine and
    # its prefix are is the guest's own business.
    local name
    while IFS= read -r name; do
      case "$name" in
        WINEARCH|WINELOADER|WINESERVER|TESSARY_WINE|TESSARY_X86_*) ;;
        WINE*|TESSARY_*|GTEST_*|CTEST_*|LC_*|LANG|LANGUAGE|TZ) echo "export $name=$(printf %q "${!name}")" ;;
      esac
    done < <(compgen -e)
    if [ -n "${TESSARY_X86_LOCAL:-}" ]; then
      echo "export TESSARY_X86_GUEST_BUILD=$(printf %q "$(realpath "$TESSARY_X86_LOCAL")")"
      echo "export WINEPREFIX=/var/lib/tessary-x86/wineprefix"
    elif [ -z "${WINEPREFIX:-}" ]; then
      echo "export WINEPREFIX=/var/lib/tessary-x86/wineprefix"
    fi
    printf 'exec %q' "$x86_recipe/session"
    printf ' %q' "$@"
    echo
  } > "$run/job"
  local status=0
  x86_boot "$image" "$run" yes "${shares[@]}" || status=$?
  rm -rf "$run"
  return $status
}
