#!/usr/bin/env bash
# Times pelorin on gzip data files against the same files plain, in paired rounds
# (plain then gzip, round after round, so that a change of load on a shared
# machine falls on both), and checks that both write the same Pos and Neg bytes.
#   bench/gzip_input.sh FOLDER [PELORIN_BINARY...]
# FOLDER holds whole.dv and the data files whole.KIND and whole.KIND.gz for each
# KIND of DATA, as bench/make_whole_run_inputs.py makes them (gzip -6). The binary
# defaults to build/pelorin; with several, each is timed in turn within every
# round, so that binaries are paired too.
# Settings (environment): ROUNDS (3), THREADS ("1 4"), DATA ("ms2 mzML"; also cms2,
# mzXML).
# Prints one line per binary, data kind and thread count: the median seconds of
# the plain and the gzip runs and their ratio, then the load average.
set -uo pipefail
folder=${1:?give the folder of whole.dv and the data files}
shift
here=$(cd "$(dirname "$0")" && pwd)
bins=("$@")
[ ${#bins[@]} -eq 0 ] && bins=("$(dirname "$here")/build/pelorin")
rounds=${ROUNDS:-3}
threads_list=${THREADS:-1 4}
data_list=${DATA:-ms2 mzML}
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

run() {  # binary threads data-file tag: prints seconds
  local start end
  start=$(date +%s.%N)
  "$1" --threads "$2" "$folder/whole.dv" "$3" "$scratch/$4.pos.ms2" "$scratch/$4.neg.ms2" >"$scratch/$4.out" 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

printf '%-40s %-6s %7s %9s %9s %6s\n' binary data threads plain_s gzip_s ratio
for data in $data_list; do
  for threads in $threads_list; do
    for ((b = 0; b < ${#bins[@]}; b++)); do : >"$scratch/$b.plain.t"; : >"$scratch/$b.gzip.t"; done
    for ((r = 0; r < rounds; r++)); do
      for ((b = 0; b < ${#bins[@]}; b++)); do
        bin=${bins[$b]}
        run "$bin" "$threads" "$folder/whole.$data" plain >>"$scratch/$b.plain.t"
        run "$bin" "$threads" "$folder/whole.$data.gz" gzip >>"$scratch/$b.gzip.t"
        cmp -s "$scratch/plain.pos.ms2" "$scratch/gzip.pos.ms2" && cmp -s "$scratch/plain.neg.ms2" "$scratch/gzip.neg.ms2" ||
          echo "DIFFERENT OUTPUTS: $bin $data $threads" >&2
      done
    done
    for ((b = 0; b < ${#bins[@]}; b++)); do
      bin=${bins[$b]}
      p=$(median <"$scratch/$b.plain.t")
      g=$(median <"$scratch/$b.gzip.t")
      label=$bin
      ((${#label} > 40)) && label="...${label: -37}"
      printf '%-40s %-6s %7s %9.2f %9.2f %6.2f\n' "$label" "$data" \
        "$threads" "$p" "$g" "$(echo "$g / $p" | bc -l)"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
