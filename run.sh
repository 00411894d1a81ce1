#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/src/shell/zelvo ]; then
  # Without a display (a headless machine), the window opens in a virtual one.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" build/src/shell/zelvo
  fi
  exec build/src/shell/zelvo
fi
echo "Built everything but the desktop program (configured without it); try the developer tool:"
echo "  build/tools/zelvo_invoke --data-dir /tmp/zelvo-try load_library"
