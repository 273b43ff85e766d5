#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test; then runs
# the concurrency tests once more in a ThreadSanitizer build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
(cd "$build" && ctest --output-on-failure -j 2 "$@")

# The tests labelled "concurrency" under ThreadSanitizer: a race fails them.
tsan="${build}-tsan"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$tsan/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$tsan" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON -DTARNWICK_BENCH=OFF
fi
targets=$(cd "$tsan" && ctest -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build "$tsan" -j "$(nproc)" --target $targets
(cd "$tsan" && ctest --output-on-failure -L concurrency)
