#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the desk.
# Extra arguments go to the desk (for example --sandbox).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
desk="$build/bin/Quillan"
if [ ! -x "$desk" ]; then
  echo "Built; the desk program is not part of this tree yet."
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-background-networking --disable-component-update --disable-sync}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the desk under Xvfb."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$desk" "$@"
fi
exec "$desk" "$@"
