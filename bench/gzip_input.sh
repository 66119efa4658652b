#!/usr/bin/env bash
# Times pelorin on gzip data files against the same files plain, in paired rounds
# (plain then gzip, round after round, so that a change of load on a shared
# machine falls on both), and checks that both write the same Pos and Neg bytes.
#   bench/gzip_input.sh FOLDER [PELORIN_BINARY...]
# FOLDER holds whole.dv and the data files: whole.ms2, whole.mzML (made from
# whole.mzXML of bench/make_whole_run_inputs.py, e.g. by msconvert --mzML) and
# their .gz forms (gzip -6). The binary defaults to build/pelorin; with several,
# each is timed in turn within every round.
# Settings (environment): ROUNDS (3), THREADS ("1 4"), DATA ("ms2 mzML").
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
for bin in "${bins[@]}"; do
  for data in $data_list; do
    for threads in $threads_list; do
      : >"$scratch/plain.t"
      : >"$scratch/gzip.t"
      for ((r = 0; r < rounds; r++)); do
        run "$bin" "$threads" "$folder/whole.$data" plain >>"$scratch/plain.t"
        run "$bin" "$threads" "$folder/whole.$data.gz" gzip >>"$scratch/gzip.t"
        cmp -s "$scratch/plain.pos.ms2" "$scratch/gzip.pos.ms2" && cmp -s "$scratch/plain.neg.ms2" "$scratch/gzip.neg.ms2" ||
          echo "DIFFERENT OUTPUTS: $bin $data $threads" >&2
      done
      p=$(median <"$scratch/plain.t")
      g=$(median <"$scratch/gzip.t")
      printf '%-40s %-6s %7s %9.2f %9.2f %6.2f\n' "$(basename "$(dirname "$bin")")/$(basename "$bin")" "$data" \
        "$threads" "$p" "$g" "$(echo "$g / $p" | bc -l)"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
