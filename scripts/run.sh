#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VT_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

app="$build/app/vesseltree"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Everything that exists so far is built, but the application window does not exist yet: there is nothing to start."
