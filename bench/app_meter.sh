#!/usr/bin/env bash
# The cost of one level-meter tick with eight device rows (the window's 50 ms
# timer), alone and with the repaint of the eight meters; Google Benchmark in
# tests/app/bench_app_meter.cpp (it needs the window library, so it is built
# there rather than in bench/). Target: under 1 ms.
# Usage: bench/app_meter.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${VOCATRA_BUILD_DIR:-build}}
TOOL=$BUILD/tests/app/app_bench_app_meter
[ -x "$TOOL" ] || { echo "build it first: cmake --build $BUILD --target app_bench_app_meter" >&2; exit 2; }
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$TOOL" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
