#!/usr/bin/env bash
# Sets up the machine, builds Mirvo and runs the default machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/mirvo --help
