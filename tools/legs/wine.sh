#!/usr/bin/env bash
# The Windows leg: cross-builds orvhost.exe with mingw-w64 and runs the test suite again with
# that orvhost.exe under Wine in place of the native one. The native test binaries start the
# host through ORVHOST_TEST_HOST, and the device harness maps COM n into the Wine prefix named
# by ORVHOST_TEST_WINEPREFIX, so the transcripts and device scenarios check the Win32 serial
# layer against the same expected output. Tests that never start orvhost simply run again.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)

# Tests that cannot pass under Wine, as "regex|reason". Wine ignores the exclusive sharing
# mode of CreateFileA for serial devices and refuses locks on them, so nothing orvhost.exe
# can do there makes a second program's open of a port fail; on Windows the driver does.
skips=(
  'already_open|Wine does not enforce exclusive access to a serial port, so a port open in another program is not refused there (Windows refuses it)'
  'SessionChild|these scenarios hand the session child its event channel as POSIX descriptor 3; orvhost.exe takes an inherited Windows handle, which the workbench server passes and its own end-to-end test (web_server_test) checks under Wine'
)

. tools/lib/build.sh
install_build_needs "tools/legs/wine.sh"
install_missing "tools/legs/wine.sh" g++-mingw-w64-x86-64-posix wine wine64

echo "== wine leg: cross-build of orvhost.exe (build-win)"
configure windows
cmake --build build-win -j "$jobs"
# The test binaries are native; tools/check has built them already, this only makes sure.
configure release
cmake --build build -j "$jobs" >/dev/null

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
keep_pid=
cleanup() {
  set +e
  [ -n "${keep:-}" ] && exec {keep}>&-
  timeout 60 wineserver -k >/dev/null 2>&1
  [ -n "$keep_pid" ] && kill "$keep_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== wine leg: fresh prefix"
timeout 600 wineboot --init >/dev/null 2>&1
timeout 120 wineserver -w
# Wine's mount manager writes its own com<n> links (one per /dev/ttyS* device) whenever the
# prefix's services start, over the links that the tests make. One idle Wine process keeps
# those services running for the whole leg, so they start once, here; the links it writes
# are removed first, so their return shows that it has done its work.
rm -f "$WINEPREFIX"/dosdevices/com*
exec {keep}> >(exec timeout 7200 wine cmd.exe >/dev/null 2>&1)
keep_pid=$!
timeout 120 wine cmd.exe /c exit >/dev/null 2>&1
if compgen -G '/dev/ttyS*' >/dev/null; then
  for _ in $(seq 600); do
    compgen -G "$WINEPREFIX/dosdevices/com*" >/dev/null && break
    sleep 0.1
  done
fi
sleep 1

export ORVHOST_TEST_HOST="wine $PWD/build-win/orvhost.exe"
export ORVHOST_TEST_WINEPREFIX="$WINEPREFIX"
exclude=()
for skip in "${skips[@]}"; do
  echo "== wine leg: skipping tests matching '${skip%%|*}': ${skip#*|}"
  exclude+=("${skip%%|*}")
done
excluded=$(IFS='|'; echo "${exclude[*]}")
echo "== wine leg: tests against orvhost.exe under Wine"
# One at a time: the COM links live in the one shared prefix.
ctest --test-dir build --output-on-failure -j 1 --timeout 300 -E "$excluded"

# orvhost.exe's workbench in Chromium on Linux: the page loads from the Windows build, connects
# to orvsim through the COM1 link, runs a serial test, changes the rate and disconnects. The
# browser leg (run before this one) installs Chromium and the npm packages.
echo "== wine leg: the workbench of orvhost.exe in Chromium"
if [ -d tests/web/node_modules/playwright-core ] && [ -x /usr/bin/chromium ]; then
  (cd tests/web && timeout 600 node --test --test-timeout=240000 \
     --test-name-pattern 'connect, serial test, rate change and disconnect' ./device.test.js)
else
  echo "wine leg: the browser leg's Chromium and npm packages are missing (run tools/legs/web.sh first)" >&2
  exit 1
fi
