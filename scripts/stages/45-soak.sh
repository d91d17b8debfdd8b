#!/usr/bin/env bash
# An hour of audio at each of four sample rates through the Release engine
# that stage 10 built; the four rates run side by side.
set -euo pipefail
cmake --build build -j "${VELLORAN_JOBS:-2}" --target velloran_soak_test
ctest --test-dir build -C Soak -L soak --output-on-failure -j "${VELLORAN_JOBS:-2}"
