#!/usr/bin/env bash
# The main job against the simulated collector. Until the program exists this
# builds what there is and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/test.sh
