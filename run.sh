#!/usr/bin/env bash
# Installs what is missing, builds the desktop program (and only what it needs), and starts it.
set -euo pipefail
cd "$(dirname "$0")"
# The package check and a first build print nothing for a while; say at once what comes.
if [ -x build/src/shell/zelvo ]; then
  echo "ZELVØ: checking the packages it needs, then bringing its build up to date..."
else
  echo "ZELVØ: checking the packages it needs, then building it (the first build takes a few minutes)..."
fi
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! grep -q '^ZELVO_BUILD_SHELL:BOOL=ON' build/CMakeCache.txt; then
  echo "build/ is configured without the desktop program (ZELVO_BUILD_SHELL=OFF); try the developer tool:"
  echo "  cmake --build build --target zelvo_invoke && build/tools/zelvo_invoke --data-dir /tmp/zelvo-try load_library"
  exit 1
fi
cmake --build build -j "$(nproc)" --target zelvo
# Without a display (a headless machine), the window opens in a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export ZELVO_VIRTUAL_DISPLAY=1
  exec scripts/with-xvfb scripts/start-zelvo build/src/shell/zelvo
fi
exec scripts/start-zelvo build/src/shell/zelvo
