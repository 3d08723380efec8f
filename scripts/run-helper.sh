#!/usr/bin/env bash
# Installs what is missing, builds, and starts the e-reader helper.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-dependencies.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
helper=build/release/bin/quillmere-reader-helper
if [ ! -x "$helper" ]; then
    echo "Built; the helper app is not part of this build yet."
    exit 0
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No desktop session: starting the helper under xvfb-run." >&2
    exec xvfb-run -a "$helper" "$@"
fi
exec "$helper" "$@"
