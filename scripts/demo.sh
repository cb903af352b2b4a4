#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build/release
build/release/out/zerb-bench
