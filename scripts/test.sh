#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test through CTest on a virtual X display (the view tests need OpenGL).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${VT_TEST_BUILD_DIR:-build-tests}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g" \
  -DVT_SANITIZE=ON -DVT_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:suppressions=$PWD/tests/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Mesa's software renderer, drawing on the calling thread: fewer threads for LeakSanitizer to stop
# at exit, whose tracer crashes now and then while llvmpipe's worker threads wind down.
export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0
# Qt wants a private runtime directory, which a virtual display session does not provide.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# -noreset: by default the server resets whenever its last client leaves, and refuses the connections
# that arrive meanwhile; with GUI tests starting and ending in parallel that happens now and then.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
