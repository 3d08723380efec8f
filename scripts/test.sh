#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, a bounded run of the fuzz targets,
# and the suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-dependencies.sh

jobs=$(nproc)
status=0

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" || status=1

bash scripts/fuzz.sh "${QUILLMERE_FUZZ_SECONDS:-180}" || status=1

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset sanitize -j "$jobs" || status=1

exit $status
