#!/usr/bin/env bash
# Installs what is missing, builds the project twice (Release, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/build.sh build/release
(cd build/release && ctest --output-on-failure -j "$jobs")
scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERB_SANITIZE=ON
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")
