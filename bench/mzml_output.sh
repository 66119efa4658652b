#!/usr/bin/env bash
# Times mzML output, in paired runs with the page cache warm:
#   1. mzXML -> mzML: velomar-convert against msconvert (libpwiz-tools) on the same
#      file (goal: at least 3x faster);
#   2. a whole Pelorin run from mzML with Pos and Neg as mzML against the same run
#      with Pos and Neg as ms2 (goal: within 1.5x), at each thread count of THREADS.
#   bench/mzml_output.sh [BUILD_DIR]
# BUILD_DIR defaults to build (pelorin and tools/velomar-convert/velomar-convert in
# it); nothing is built. Inputs: BSA1.msconvert.idx32.mzXML and lcMsMs.mzXML from
# ../shared/data/real when present, and a generated run (bench/make_whole_run_inputs.py:
# MZXML_SCANS MS/MS scans, default 20000, about 140 MB, with a DV file of FEATURES
# features, default 30000) in WORK (/tmp/pelorin-mzml-bench), converted once to
# mzML by velomar-convert for the whole runs. A WORK that holds whole.mzML, whole.dv
# and the sizes of bench/whole_run.sh (three numbers) is used as it is, read only.
# Outputs go to a folder made in SCRATCH (default WORK) and removed at the end.
# Each figure is the median of RUNS (5) runs, CONVERT_RUNS (RUNS) for the
# conversions, taken in turns (A B A B ...) so that a busy machine slows both alike.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
pelorin=$build/pelorin
convert=$build/tools/velomar-convert/velomar-convert
for b in "$pelorin" "$convert"; do
  [ -x "$b" ] || { echo "no $b: build first" >&2; exit 2; }
done
work=${WORK:-/tmp/pelorin-mzml-bench}
runs=${RUNS:-5}
convert_runs=${CONVERT_RUNS:-$runs}
threads_list=${THREADS:-1 4}
scans=${MZXML_SCANS:-20000}
features=${FEATURES:-30000}
real=$root/../shared/data/real
mkdir -p "$work" || exit 2
shared_inputs() {  # bench/whole_run.sh's inputs: never written here
  [ -f "$work/whole.mzML" ] && [ -f "$work/whole.dv" ] && [ "$(wc -w <"$work/sizes" 2>/dev/null)" = 3 ]
}
if ! shared_inputs && [ "$(cat "$work/sizes" 2>/dev/null)" != "$scans $features" ]; then
  echo "Writing the generated run ($scans MS/MS scans, $features features) into $work ..."
  rm -f "$work"/whole.* "$work/sizes"
  /usr/bin/python3 "$here/make_whole_run_inputs.py" "$work" 0 "$scans" "$features" || exit 2
  "$convert" "$work/whole.mzXML" "$work/whole.mzML" 2>/dev/null || exit 2
  echo "$scans $features" >"$work/sizes"
fi
scratch=${SCRATCH:-$work}
mkdir -p "$scratch" || exit 2
out=$(mktemp -d "$scratch/run.XXXXXX") || exit 2
trap 'rm -rf "$out"' EXIT

seconds() {  # the command's wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# paired LABEL_A LABEL_B -- A... -- B...: prints both medians and B/A.
paired() {
  local label=$1 a=() b=() ta=() tb=()
  shift
  while [ "$1" != "--" ]; do shift; done
  shift
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  "${a[@]}" >/dev/null 2>&1; "${b[@]}" >/dev/null 2>&1  # warm
  for ((i = 0; i < ${n:-$runs}; i++)); do
    ta+=("$(seconds "${a[@]}")")
    tb+=("$(seconds "${b[@]}")")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '%-44s %9.3f %9.3f %8.2fx\n' "$label" "$ma" "$mb" "$(echo "$mb / $ma" | bc -l)"
}

echo
uptime
echo "1. mzXML -> mzML                                 velomar msconvert  msconvert/velomar"
for f in "$real/BSA1.msconvert.idx32.mzXML" "$real/lcMsMs.mzXML" "$work/whole.mzXML"; do
  [ -f "$f" ] || continue
  if ! command -v msconvert >/dev/null; then echo "no msconvert: conversions skipped"; break; fi
  size=$(du -m "$f" | cut -f1)
  n=$convert_runs paired "$(basename "$f") (${size} MB)" -- \
    "$convert" "$f" "$out/v.mzML" -- \
    msconvert "$f" --mzML -o "$out" --outfile m.mzML
done

echo
uptime
echo "2. whole run from mzML, Pos and Neg as            ms2      mzML   mzML/ms2"
for t in $threads_list; do
  paired "whole.mzML, --threads $t" -- \
    "$pelorin" --threads "$t" "$work/whole.dv" "$work/whole.mzML" "$out/p.ms2" "$out/n.ms2" -- \
    "$pelorin" --threads "$t" "$work/whole.dv" "$work/whole.mzML" "$out/p.mzML" "$out/n.mzML"
done
if [ -f "$real/BSA1.mzML" ]; then
  "$build/tools/pelorin-features/pelorin-features" "$real/BSA1.mzML" "$out/BSA1.dv" >/dev/null 2>&1
  for t in $threads_list; do
    paired "BSA1.mzML, --threads $t" -- \
      "$pelorin" --threads "$t" "$out/BSA1.dv" "$real/BSA1.mzML" "$out/p.ms2" "$out/n.ms2" -- \
      "$pelorin" --threads "$t" "$out/BSA1.dv" "$real/BSA1.mzML" "$out/p.mzML" "$out/n.mzML"
  done
fi
echo
echo "Seconds, median of $runs paired runs. Output sizes of the last whole run:"
ls -l "$out"/p.* "$out"/n.* | awk '{printf "  %-8s %12d bytes\n", $NF, $5}' | sed "s|$out/||"
