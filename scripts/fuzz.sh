#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them within one bounded time in total (seconds,
# default 180), shared evenly between the targets (at least 10 s each). Any crash or sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
total=${1:-180}
shopt -s nullglob
sources=(fuzz/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
    echo "fuzz: no targets"
    exit 0
fi
seconds=$((total / ${#sources[@]}))
[ $seconds -lt 10 ] && seconds=10
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
for source in "${sources[@]}"; do
    name=$(basename "$source" .cpp)
    mkdir -p "$work/$name"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    echo "fuzz: $name for ${seconds}s"
    if (cd "$work" && "$OLDPWD/build/fuzz/bin/$name" -max_total_time="$seconds" -rss_limit_mb=4096 \
            -timeout=20 -print_final_stats=0 "$work/$name" "${seeds[@]/#/$OLDPWD/}" >"$work/$name.log" 2>&1); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        tail -n 60 "$work/$name.log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
