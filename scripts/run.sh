#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VT_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target vesseltree

exec "$build/app/vesseltree" "$@"
