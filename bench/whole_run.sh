#!/usr/bin/env bash
# Times whole pelorin runs against the I/O floor, checks that every thread count
# writes the same Pos and Neg bytes, and prints the ratios the speed goals are
# stated in.
#   bench/whole_run.sh [PELORIN_BINARY]
# The binary defaults to build-bench/pelorin, else build/pelorin; nothing is built.
# Inputs are made once by bench/make_whole_run_inputs.py into WORK (reused while its
# sizes stay the same): a DV file of about 100,000 persistent features, an ms2 of
# 60,000 MS/MS scans (575 MB), an indexed mzXML of 150,000 (1.05 GB) and the same
# scans as mzML (1.9 GB); from those, the mzML gzip-compressed and the ms2 as cms2
# (by the velomar-convert beside the binary, or VELOMAR_CONVERT).
# A case is INPUT:OUTPUT[:fast] (fast: --compression fast); each runs with every
# thread count of THREADS ("default" gives no --threads flag). The rounds are paired:
# each round runs every case at every thread count once, so that the load of a shared
# machine falls on all of them alike, and a ratio is the median of its rounds' ratios.
# The floor of a run is `cat` of its input to /dev/null plus `cat` of its Pos and Neg
# files into one file in WORK. Figures are medians of RUNS rounds with the page cache
# warm; peak memory is the largest resident set of those runs.
# Settings (environment): WORK (/tmp/pelorin-whole-run), RUNS (3), THREADS
# ("1 2 4 8"), CASES (every case of the goals), MS2_SCANS (60000), MZXML_SCANS
# (150000), FEATURES (100000), REFERENCE (another binary, e.g. main before a change: it
# runs each case once more on one thread and its Pos, Neg and stdout are compared with
# those of the first thread count; cases with "fast" are not compared). DV_BENCH (a
# bench_dv_phase_memory binary; by default build-bench/bench/ beside the binary when it
# is there) measures the DV phase's memory on a DV file of DV_FEATURES (1,650,000:
# about 10 million P lines) features, on DV_THREADS ("1 8 default").
# Each run writes its outputs into a folder of its own under WORK and removes it. At the
# defaults it needs about 9 GB free there, inputs included, and takes about 25 minutes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-}
if [ -z "$bin" ]; then
  for candidate in "$root/build-bench/pelorin" "$root/build/pelorin"; do
    [ -x "$candidate" ] && { bin=$candidate; break; }
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "No pelorin binary: give its path." >&2
  exit 2
fi
bin=$(realpath "$bin")
reference=""
[ -n "${REFERENCE:-}" ] && reference=$(realpath "$REFERENCE")
convert=${VELOMAR_CONVERT:-$(dirname "$bin")/tools/velomar-convert/velomar-convert}
dv_bench=${DV_BENCH:-$(dirname "$bin")/bench/bench_dv_phase_memory}
work=${WORK:-/tmp/pelorin-whole-run}
runs=${RUNS:-3}
threads_list=${THREADS:-1 2 4 8}
cases=${CASES:-ms2:ms2 mzXML:ms2 ms2:cms2 ms2:cms2:fast cms2:ms2 mzML:ms2 mzML.gz:ms2 ms2:mgf mzXML:cms2}
sizes="${MS2_SCANS:-60000} ${MZXML_SCANS:-150000} ${FEATURES:-100000}"
mkdir -p "$work" || exit 2

if [ "$(cat "$work/sizes" 2>/dev/null)" != "$sizes" ]; then
  echo "Writing inputs ($sizes: ms2 scans, mzXML scans, features) into $work ..."
  rm -f "$work/sizes"
  fresh=$(mktemp -d "$work/new.XXXXXX") || exit 2
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/make_whole_run_inputs.py" "$fresh" $sizes 1 || { rm -rf "$fresh"; exit 2; }
  rm -f "$work"/whole.*
  mv "$fresh"/whole.* "$work"/ && rmdir "$fresh" && echo "$sizes" >"$work/sizes"
fi
case " $cases " in
  *" mzML.gz:"*)
    [ -s "$work/whole.mzML.gz" ] || gzip -c "$work/whole.mzML" >"$work/whole.mzML.gz" || exit 2 ;;
esac
case " $cases " in
  *" cms2:"*)
    if [ ! -s "$work/whole.cms2" ]; then
      [ -x "$convert" ] || { echo "No velomar-convert to make whole.cms2: set VELOMAR_CONVERT." >&2; exit 2; }
      "$convert" "$work/whole.ms2" "$work/whole.cms2" 2>/dev/null || exit 2
    fi ;;
esac
# Outputs go to a folder of this run's own, so that two runs can share the inputs.
scratch=$(mktemp -d "$work/run.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
cat "$work"/whole.* >/dev/null

have_time=0
[ -x /usr/bin/time ] && have_time=1
last_seconds=0
last_rss=0
timed() {  # runs a command once; sets last_seconds and last_rss (KB, 0 if unknown)
  local start end
  start=$(date +%s%N)
  if [ $have_time = 1 ]; then
    /usr/bin/time -f %M -o "$scratch/rss" "$@"
  else
    "$@"
  fi
  local status=$?
  end=$(date +%s%N)
  last_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  last_rss=0
  [ $have_time = 1 ] && last_rss=$(tail -n 1 "$scratch/rss")
  return $status
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
run_pelorin() {  # input, output extension, threads, flag, tag: leaves TAG.pos.EXT, .neg.EXT, .stdout
  local input=$1 ext=$2 threads=$3 flag=$4 tag=$5 flags=()
  [ "$threads" != default ] && flags=(--threads "$threads")
  [ "$flag" = fast ] && flags+=(--compression fast)
  rm -f "$scratch/$tag".*
  timed "$bin" "${flags[@]}" "$work/whole.dv" "$work/whole.$input" \
    "$scratch/$tag.pos.$ext" "$scratch/$tag.neg.$ext" >"$scratch/$tag.stdout" 2>"$scratch/$tag.stderr"
}
compare_outputs() {  # tag, other tag, extension: prints "same" or which files differ
  local differ=()
  for part in pos."$3" neg."$3" stdout; do
    cmp -s "$scratch/$1.$part" "$scratch/$2.$part" || differ+=("$part")
  done
  if [ ${#differ[@]} -eq 0 ]; then echo same; else echo "DIFFERS(${differ[*]})"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "binary: $bin"
echo "load before: $(uptime | sed 's/.*load average: //') on $(nproc) cores; $runs paired rounds"
declare -A seconds rss floor same out_mb
for ((r = 0; r < runs; r++)); do
  for c in $cases; do
    IFS=: read -r input ext flag <<<"$c"
    flag=${flag:-}
    first_tag=""
    for threads in $threads_list; do
      key="$c@$threads"
      tag="${input}-${ext}-${flag}-$threads"
      run_pelorin "$input" "$ext" "$threads" "$flag" "$tag" || echo "  $key: pelorin exited with status $?"
      seconds[$key]="${seconds[$key]:-} $last_seconds"
      rss[$key]="${rss[$key]:-} $last_rss"
      [ -s "$scratch/$tag.stderr" ] && { echo "  $key wrote to stderr:"; head -n 5 "$scratch/$tag.stderr"; }
      if [ -z "$first_tag" ]; then
        first_tag=$tag
        # The floor of this case: read its input, then copy its output bytes into one file.
        timed cat "$work/whole.$input" >/dev/null
        read_seconds=$last_seconds
        rm -f "$scratch/floor.out"
        # shellcheck disable=SC2016
        timed sh -c 'cat "$1" "$2" >"$3"' sh "$scratch/$tag.pos.$ext" "$scratch/$tag.neg.$ext" "$scratch/floor.out"
        floor[$c]="${floor[$c]:-} $(awk -v a="$read_seconds" -v b="$last_seconds" 'BEGIN { printf "%.3f", a + b }')"
        rm -f "$scratch/floor.out"
        out_mb[$c]=$(cat "$scratch/$tag.pos.$ext" "$scratch/$tag.neg.$ext" | wc -c | awk '{ printf "%.0f", $1 / 1e6 }')
      else
        result=$(compare_outputs "$first_tag" "$tag" "$ext")
        [ "${same[$key]:-same}" = same ] && same[$key]=$result
        rm -f "$scratch/$tag".*
      fi
    done
    if [ "$r" -eq 0 ] && [ -n "$reference" ] && [ -z "$flag" ]; then
      # One run of the reference binary on one thread; its bytes must be those of the first row.
      saved=$bin
      bin=$reference
      run_pelorin "$input" "$ext" 1 "" reference
      bin=$saved
      same[$c@reference]=$(compare_outputs "$first_tag" reference "$ext")
      rm -f "$scratch"/reference.*
    fi
    rm -f "$scratch/$first_tag".*
  done
done
echo "load after: $(uptime | sed 's/.*load average: //')"
echo

printf '%-18s %-8s %8s %8s %7s %7s %8s %7s  %s\n' run threads seconds floor_s x_floor x_ms2 out_MB peak_MB \
  "Pos/Neg/stdout vs first thread count"
declare -A med
for c in $cases; do
  IFS=: read -r input ext flag <<<"$c"
  f=$(median ${floor[$c]})
  for threads in $threads_list; do
    key="$c@$threads"
    # shellcheck disable=SC2086
    t=$(median ${seconds[$key]})
    med[$key]=$t
    to_ms2="-"
    if [ "$c" != "$input:ms2" ] && [ -n "${seconds[$input:ms2@$threads]:-}" ]; then
      # The paired ratio: each round's run against that round's ms2 output of the same input.
      read -ra a <<<"${seconds[$key]}"
      read -ra b <<<"${seconds[$input:ms2@$threads]}"
      per=()
      for ((k = 0; k < ${#a[@]}; k++)); do per+=("$(ratio "${a[$k]}" "${b[$k]}")"); done
      to_ms2=$(median "${per[@]}")
    fi
    rss_mb="-"
    # shellcheck disable=SC2086
    [ $have_time = 1 ] && rss_mb=$(awk -v k="$(largest ${rss[$key]})" 'BEGIN { printf "%.0f", k / 1024 }')
    printf '%-18s %-8s %8s %8s %7s %7s %8s %7s  %s\n' "$c" "$threads" "$t" "$f" "$(ratio "$t" "$f")" "$to_ms2" \
      "${out_mb[$c]:-}" "$rss_mb" "${same[$key]:--}"
  done
  [ -n "${same[$c@reference]:-}" ] && printf '%-18s reference %s on 1 thread: %s\n' "$c" "$reference" "${same[$c@reference]}"
done

# The goals, each a paired ratio (the median of the rounds' ratios) where two runs meet.
paired() {  # key a, key b: the median of a / b over the rounds
  [ -n "${seconds[$1]:-}" ] && [ -n "${seconds[$2]:-}" ] || { echo "-"; return; }
  local a b per=() k
  read -ra a <<<"${seconds[$1]}"
  read -ra b <<<"${seconds[$2]}"
  for ((k = 0; k < ${#a[@]}; k++)); do per+=("$(ratio "${a[$k]}" "${b[$k]}")"); done
  median "${per[@]}"
}
to_floor() {  # key, case: the median run over the median floor
  [ -n "${seconds[$1]:-}" ] || { echo "-"; return; }
  # shellcheck disable=SC2086
  ratio "$(median ${seconds[$1]})" "$(median ${floor[$2]})"
}
most=""
for threads in $threads_list; do most=$threads; done
echo
echo "goal                                               threads  now    goal"
goal() { printf '%-50s %-8s %-6s %s\n' "$1" "$2" "$3" "$4"; }
goal "ms2 -> cms2 --compression fast / ms2 -> ms2" 4 "$(paired ms2:cms2:fast@4 ms2:ms2@4)" "<= 1.5"
goal "ms2 -> cms2 --compression fast / ms2 -> ms2" 1 "$(paired ms2:cms2:fast@1 ms2:ms2@1)" "<= 2.5"
goal "ms2 -> cms2 (same bytes) / ms2 -> ms2" 4 "$(paired ms2:cms2@4 ms2:ms2@4)" "<= 3"
goal "cms2 -> ms2 / ms2 -> ms2" 4 "$(paired cms2:ms2@4 ms2:ms2@4)" "<= 2"
for threads in $threads_list; do
  goal "mzML.gz -> ms2 / mzML -> ms2" "$threads" "$(paired mzML.gz:ms2@"$threads" mzML:ms2@"$threads")" "<= 1.3"
done
goal "mzXML -> ms2 speedup (1 thread / 8)" 8 "$(paired mzXML:ms2@1 mzXML:ms2@8)" ">= 4"
goal "mzXML -> ms2 / floor" "$most" "$(to_floor "mzXML:ms2@$most" mzXML:ms2)" "<= 1.4 on all cores"
goal "mzXML -> ms2 / floor" 1 "$(to_floor mzXML:ms2@1 mzXML:ms2)" "<= 5"
for threads in $threads_list; do
  goal "ms2 -> mgf / ms2 -> ms2" "$threads" "$(paired ms2:mgf@"$threads" ms2:ms2@"$threads")" "<= 1.1"
done

if [ -x "$dv_bench" ]; then
  dv_features=${DV_FEATURES:-1650000}
  dv_dir="$work/dv-$dv_features"
  if [ ! -s "$dv_dir/whole.dv" ]; then
    echo "Writing a DV file of $dv_features features into $dv_dir ..."
    mkdir -p "$dv_dir" && /usr/bin/python3 "$here/make_whole_run_inputs.py" "$dv_dir" 0 0 "$dv_features" || exit 2
  fi
  echo
  echo "DV phase (readDV, findPeps, the sort by base peak): $dv_bench"
  for threads in ${DV_THREADS:-1 8 default}; do
    t=$threads
    [ "$t" = default ] && t=0
    "$dv_bench" "$t" "$dv_dir/whole.dv" | tail -n 1
  done
  echo "goal: below 64 B a P line at 10 million lines with the default threads"
fi
