#!/usr/bin/env bash
# Installs what is needed, builds everything with warnings as errors and runs every
# test; then builds again with AddressSanitizer and UBSan and runs every test again,
# so that a memory fault on a bad file fails the run even where the results look right.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-deps.sh
build=${BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

if [ "${PELORIN_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B "$build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON \
    -DPELORIN_TESTS=ON -DPELORIN_SANITIZE=ON
  cmake --build "$build-sanitize" -j"$jobs"
  ctest --test-dir "$build-sanitize" --output-on-failure -j"$jobs"
fi
