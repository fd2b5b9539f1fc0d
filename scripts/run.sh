#!/usr/bin/env bash
# Sets up the machine, builds Mirvo and boots the default machine (mirvorc in the repository).
# Extra arguments go to mirvo, e.g. `scripts/run.sh -benchmark 100` to stop after 100 million
# emulated instructions.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
echo "Booting the default machine (mirvorc). The guest's debug output (port E9h) appears below;"
echo "SeaBIOS's progress and the rest of the log go to $(pwd)/mirvo.log. Ctrl-C, then ENTER, ends the run."
exec build/mirvo -q -f mirvorc "$@"
