#!/usr/bin/env bash
# Prints how many tests of the last ctest run skipped, and why, one line per
# reason: a test that skips passes for ctest, so without this a suite that found
# none of its real data files would still say only "100% tests passed".
#   scripts/skipped_tests.sh BUILD_DIR
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
reasons=$(awk '/: Skipped$/ { getline reason; print reason }' "$log")
if [ -z "$reasons" ]; then
  echo "0 tests skipped"
else
  echo "$(printf '%s\n' "$reasons" | wc -l) tests skipped, because:"
  printf '%s\n' "$reasons" | sort | uniq -c | sort -rn
fi
