#!/usr/bin/env bash
# Runs an old and a new pelorin binary on the same inputs and compares standard
# output, exit status and every output file byte for byte. Prints one line per
# run and ends with status 1 when any run differs.
#   scripts/compare_outputs.sh OLD_BINARY NEW_BINARY [DATA_FILE...]
# Without data files: examples/example.ms2 and every readable file in
# ../shared/data/real/. Each data file is matched against examples/example.dv and
# written as ms2, mgf, bms2 and cms2 (Pos and Neg), plus one run with flags and
# the runs with the project's featureXML files as feature files.
# DV_FILE=... matches against another DV file.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
cd "$(dirname "$0")/.."
root=$(pwd)
dv=${DV_FILE:-$root/examples/example.dv}
if [ $# -eq 0 ]; then
  set -- "$root/examples/example.ms2"
  for f in "$root"/../shared/data/real/*; do
    case "$f" in
      *.ms1|*.ms2|*.bms1|*.bms2|*.cms1|*.cms2|*.mzXML|*.mzData|*.mzML) set -- "$@" "$f" ;;
    esac
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0
run_case() {  # label, then the pelorin arguments with OUT standing for the run's folder
  local label=$1
  shift
  for side in old new; do
    mkdir -p "$work/$side"
    rm -f "$work/$side"/*
    local bin=$old
    [ "$side" = new ] && bin=$new
    local args=()
    for a in "$@"; do args+=("${a//OUT/$work/$side}"); done
    (cd "$work/$side" && "$bin" "${args[@]}" >stdout 2>stderr; echo $? >status)
  done
  if diff -r "$work/old" "$work/new" >/dev/null; then
    echo "same    $label"
  else
    echo "DIFFER  $label"
    diff -r "$work/old" "$work/new" | head -5
    differ=1
  fi
}

for data in "$@"; do
  name=$(basename "$data")
  for ext in ms2 mgf bms2 cms2; do
    run_case "$name -> $ext" "$dv" "$data" "OUT/pos.$ext" "OUT/neg.$ext"
  done
done
first=$1
run_case "flags -p 20 -r 0.5 -e on $(basename "$first")" -p 20 -r 0.5 -e "$dv" "$first" OUT/pos.ms2 OUT/neg.mgf
# Feature files in featureXML, against the run they were found in and the example.
cut=$root/tests/cli/features_featurexml
for features in "$cut/BSA1.cut.featureXML" "$root/tests/data/features/run.featureXML"; do
  [ -f "$features" ] || continue
  for data in "$cut/BSA1.cut.mzXML" "$root/tests/data/features/run.ms2" "$first"; do
    [ -f "$data" ] || continue
    run_case "$(basename "$features") with $(basename "$data")" "$features" "$data" OUT/pos.ms2 OUT/neg.ms2
  done
done
exit $differ
