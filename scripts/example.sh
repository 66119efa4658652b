#!/usr/bin/env bash
# Installs what is needed, builds Pelorin and runs it on the example that ships in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target pelorin >/dev/null
mkdir -p out
"$build/pelorin" examples/example.dv examples/example.ms2 out/example.pos.ms2 out/example.neg.ms2
echo
echo "== out/example.pos.ms2 (matched scans, with the features' charge states), first lines:"
head -n 20 out/example.pos.ms2
echo
echo "== out/example.neg.ms2 (unmatched scans), first lines:"
head -n 12 out/example.neg.ms2
