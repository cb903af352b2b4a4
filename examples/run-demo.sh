#!/usr/bin/env bash
# run-demo.sh [OUT_DIR]: makes a fresh simulated token in a temporary token directory, runs
# skf-demo on it and removes the directory again. OUT_DIR holds the built programs and libraries
# (build/release/out by default).
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release/out}
tokens=$(mktemp -d)
trap 'rm -rf "$tokens"' EXIT
export ZERB_TOKEN_DIR=$tokens
# The device key that the token comes with from the factory; formatting keeps it.
transport_key=1234567812345678
"$out/zerb-token" create "ZERB Token" --device-key "$transport_key"
"$out/skf-demo" "$transport_key" "My first token"
