#!/usr/bin/env bash
# Soak: the real program (build/bin/vendrix, and as vendrix-send) against
# collector-sim with seeded faults, session after session; see soak/soak.py.
#
#   scripts/soak.sh [SESSIONS] [soak.py options...]
#
# SESSIONS defaults to 2000. Figures go to build/soak-report.json; a session
# that fails a check keeps its files under build/soak-failures/.
set -euo pipefail
cd "$(dirname "$0")/.."

SESSIONS=${1:-2000}
shift || true
if [ ! -x build/bin/vendrix ] || [ ! -x build/bin/collector-sim ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)" --target vendrix collector-sim
fi
# Sessions wait on the line far more than they compute: several side by side.
exec python3 soak/soak.py --sessions "$SESSIONS" --jobs 4 --bin build/bin \
  --failures build/soak-failures --report build/soak-report.json "$@"
