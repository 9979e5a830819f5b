#!/usr/bin/env bash
# Builds the screenshot program and takes a screenshot of the main window under a virtual X display.
# Usage: scripts/screenshot.sh <out.png> [start | first-steps [volume]]
#   start        the window right after start-up (the default)
#   first-steps  the README's first steps on a volume (default: the sample, samples/vessels.nii.gz)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:?usage: scripts/screenshot.sh <out.png> [start | first-steps [volume]]}")
shift
args=("$@")
if [ "${args[0]:-}" = first-steps ] && [ "${#args[@]}" -eq 1 ]; then
  args+=("$PWD/samples/vessels.nii.gz")
fi

scripts/install-deps.sh >/dev/null
build=${VT_SHOT_BUILD_DIR:-build-shot}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target window_screenshot >/dev/null
export LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/app/window_screenshot" "$out" "${args[@]}"
echo "Screenshot written to $out"
