# Shared by the package tests (sourced). They install the .deb on this machine (as root),
# run the installed program under Xvfb and remove it again, also when they fail.
#
# Expects ROOT (source tree), BUILD_DIR and RUN (this test's folder) to be set; the caller
# runs `begin` first.
set -euo pipefail

PKG=kvr-quickpatch
PREFIX=/usr/lib/kvr-quickpatch
DESKTOP=/usr/share/applications/kvr-quickpatch.desktop
# Written before this test installs the package: a package found installed at the start
# with this mark was left by a killed run of these tests and may be purged; without it, it
# is someone's own installation and the test refuses to touch it.
MARK=/var/tmp/kvr-quickpatch-package-test.installed
APT=(apt-get -y -q -o DPkg::Lock::Timeout=300)

say() { echo "$TEST_NAME: $*"; }
die() { echo "$TEST_NAME: FAILED: $*" >&2; exit 1; }

installed_version() { dpkg-query -W -f='${db:Status-Status} ${Version}' "$PKG" 2>/dev/null | sed -n 's/^installed //p'; }
package_known() {  # installed, or its configuration files left
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$PKG" 2>/dev/null || true)
  [ -n "$status" ] && [ "$status" != not-installed ]
}

# A process is ours when it carries this run's folder in its environment.
ours() {
  local pid=$1
  [[ "$pid" =~ ^[0-9]+$ ]] && [ -r "/proc/$pid/environ" ] &&
    { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "KVR_PACKAGE_TEST_RUN=$RUN"
}
our_pids() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" != $$ ] && [ "$p" != "$BASHPID" ] && ours "$p" && echo "$p"
  done
  return 0
}
stop_ours() {
  local pids p
  pids=$(our_pids)
  [ -n "$pids" ] || return 0
  for p in $pids; do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 1 50); do [ -z "$(our_pids)" ] && return 0; sleep 0.1; done
  for p in $(our_pids); do kill -KILL "$p" 2>/dev/null || true; done
}

purge_package() {
  if package_known; then "${APT[@]}" purge "$PKG" >"$RUN/logs/purge.log" 2>&1 || true; fi
  rm -f "$MARK"
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_ours
  [ -d "$RUN/repository" ] && "$ROOT/tools/local-repository/stop" "$RUN/repository" >/dev/null 2>&1 || true
  [ -f "$MARK" ] && purge_package
  if [ "$rc" = 0 ]; then say "passed"; else
    echo "$TEST_NAME: logs in $RUN/logs, screenshots in $RUN/screenshots" >&2
    local log
    for log in "$RUN"/logs/run-*.log "$RUN"/logs/su-*.err "$RUN"/logs/demo.log; do
      [ -s "$log" ] || continue
      echo "--- last lines of $(basename "$log"):" >&2
      grep -v '^Il valore' "$log" | tail -n 6 >&2
    done
  fi
  exit "$rc"
}

begin() {  # the test's run folder is emptied; a package left by a killed run is purged
  [ "$(id -u)" = 0 ] || die "installs a package: run as root"
  for t in dpkg-deb apt-get Xvfb xdotool import; do command -v "$t" >/dev/null || die "$t is missing; run scripts/setup"; done
  if package_known; then
    [ -f "$MARK" ] || die "$PKG is installed on this machine and was not installed by this test; purge it first"
    say "purging $PKG left by an earlier run"
    mkdir -p "$RUN/logs"
    purge_package
  fi
  mkdir -p "$RUN"
  RUN=$(cd "$RUN" && pwd)
  export KVR_PACKAGE_TEST_RUN=$RUN
  stop_ours
  [ -d "$RUN/repository" ] && "$ROOT/tools/local-repository/stop" "$RUN/repository" >/dev/null 2>&1 || true
  find "$RUN" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  mkdir -p "$RUN"/{logs,screenshots,home/runtime,data,tmp,packages}
  chmod 700 "$RUN/home/runtime"
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

install_package() {  # DEB
  touch "$MARK"
  "${APT[@]}" install "$1" >"$RUN/logs/install-$(basename "$1").log" 2>&1 \
    || { tail -n 20 "$RUN/logs/install-$(basename "$1").log" >&2; die "apt-get could not install $1"; }
}

make_package() {  # [--next-version] : prints the .deb's path
  "$ROOT/scripts/package" deb --build-dir "$BUILD_DIR" --no-build --out "$RUN/packages" "$@" \
    2>"$RUN/logs/package.log" | tail -n 1
}

# The command of the installed desktop entry, split at spaces.
desktop_command() {
  local exec
  exec=$(sed -n 's/^Exec=//p' "$DESKTOP" | head -n 1)
  [ -n "$exec" ] || die "$DESKTOP has no Exec line"
  echo "$exec"
}

start_xvfb() {
  setsid bash -c 'exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display"' _ "$RUN" \
    >"$RUN/logs/xvfb.log" 2>&1 </dev/null &
  for _ in $(seq 1 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
  [ -s "$RUN/display" ] || die "Xvfb did not start"
  DISPLAY=":$(head -n 1 "$RUN/display")"
  export DISPLAY
}

SHOT_NO=0
shot() {  # NAME
  SHOT_NO=$((SHOT_NO + 1))
  import -window root "$(printf '%s/screenshots/%02d-%s.png' "$RUN" "$SHOT_NO" "$1")" 2>/dev/null || true
}

wait_for() {  # SECONDS WHAT COMMAND... : until COMMAND succeeds
  local limit=$1 what=$2 end
  shift 2
  end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || { shot "timeout"; die "timed out waiting for $what"; }
    sleep 0.3
  done
}
