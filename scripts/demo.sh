#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example on a fresh simulated token.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build/release
examples/run-demo.sh build/release/out
