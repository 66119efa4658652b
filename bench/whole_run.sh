#!/usr/bin/env bash
# Times whole pelorin runs against the I/O floor and checks that every thread count
# writes the same Pos and Neg bytes.
#   bench/whole_run.sh [PELORIN_BINARY]
# The binary defaults to build-bench/pelorin, else build/pelorin; nothing is built.
# Inputs are made once by bench/make_whole_run_inputs.py into WORK (reused while its
# sizes stay the same): a DV file of about 100,000 persistent features, an ms2 of
# 60,000 MS/MS scans (575 MB) and an indexed mzXML of 150,000 (1.05 GB).
# Runs ms2 -> ms2, mzXML -> ms2, ms2 -> cms2 and mzXML -> cms2, each with every
# thread count of THREADS ("default" gives no --threads flag).
# The floor of a run is `cat` of its input to /dev/null plus `cat` of its Pos and Neg
# files into one file in WORK. Every figure is the median of RUNS runs with the page
# cache warm; peak memory is the largest resident set of those runs.
# Settings (environment): WORK (/tmp/pelorin-whole-run), RUNS (3), THREADS
# ("1 4 default"), CASES ("ms2:ms2 mzXML:ms2 ms2:cms2 mzXML:cms2"), MS2_SCANS (60000),
# MZXML_SCANS (150000), FEATURES (100000), REFERENCE (another binary, e.g. main before a
# change: it runs each case once more on one thread and its Pos, Neg and stdout are
# compared with those of the first thread count). Each run writes its outputs into a folder of
# its own under WORK and removes it. At the defaults it needs about 6 GB free there,
# inputs included, and takes about 9 minutes.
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
work=${WORK:-/tmp/pelorin-whole-run}
runs=${RUNS:-3}
threads_list=${THREADS:-1 4 default}
cases=${CASES:-ms2:ms2 mzXML:ms2 ms2:cms2 mzXML:cms2}
sizes="${MS2_SCANS:-60000} ${MZXML_SCANS:-150000} ${FEATURES:-100000}"
mkdir -p "$work" || exit 2

if [ "$(cat "$work/sizes" 2>/dev/null)" != "$sizes" ]; then
  echo "Writing inputs ($sizes: ms2 scans, mzXML scans, features) into $work ..."
  rm -f "$work/sizes"
  fresh=$(mktemp -d "$work/new.XXXXXX") || exit 2
  # shellcheck disable=SC2086
  python3 "$here/make_whole_run_inputs.py" "$fresh" $sizes || { rm -rf "$fresh"; exit 2; }
  rm -f "$work"/whole.*
  mv "$fresh"/whole.* "$work"/ && rmdir "$fresh" && echo "$sizes" >"$work/sizes"
fi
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
run_pelorin() {  # input, output extension, threads, tag: leaves TAG.pos.EXT, .neg.EXT, .stdout
  local input=$1 ext=$2 threads=$3 tag=$4 flags=()
  [ "$threads" != default ] && flags=(--threads "$threads")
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
header() {
  printf '%-13s %-8s %8s %8s %7s %7s %8s %7s  %s\n' run threads seconds floor_s x_floor x_ms2 out_MB peak_MB \
    "Pos/Neg/stdout vs first thread count"
}
echo "binary: $bin"
echo "load before: $(uptime | sed 's/.*load average: //') on $(nproc) cores; $runs runs each"
header
declare -A ms2_seconds
rows=()
for c in $cases; do
  input=${c%%:*}
  ext=${c##*:}
  first_tag=""
  for threads in $threads_list; do
    tag="$input-$ext-$threads"
    seconds=()
    rss=()
    for ((r = 0; r < runs; r++)); do
      run_pelorin "$input" "$ext" "$threads" "$tag" || echo "  $tag: pelorin exited with status $?"
      seconds+=("$last_seconds")
      rss+=("$last_rss")
    done
    [ -s "$scratch/$tag.stderr" ] && { echo "  $tag wrote to stderr:"; head -n 5 "$scratch/$tag.stderr"; }
    # The floor of this run: read its input, then copy its output bytes into one file.
    floor=()
    for ((r = 0; r < runs; r++)); do
      timed cat "$work/whole.$input" >/dev/null
      read_seconds=$last_seconds
      rm -f "$scratch/floor.out"
      # shellcheck disable=SC2016
      timed sh -c 'cat "$1" "$2" >"$3"' sh "$scratch/$tag.pos.$ext" "$scratch/$tag.neg.$ext" "$scratch/floor.out"
      floor+=("$(awk -v a="$read_seconds" -v b="$last_seconds" 'BEGIN { printf "%.3f", a + b }')")
    done
    rm -f "$scratch/floor.out"
    t=$(median "${seconds[@]}")
    f=$(median "${floor[@]}")
    [ "$ext" = ms2 ] && ms2_seconds[$input-$threads]=$t
    to_ms2="-"
    if [ "$ext" != ms2 ] && [ -n "${ms2_seconds[$input-$threads]:-}" ]; then
      to_ms2=$(awk -v a="$t" -v b="${ms2_seconds[$input-$threads]}" 'BEGIN { printf "%.2f", a / b }')
    fi
    out_mb=$(cat "$scratch/$tag.pos.$ext" "$scratch/$tag.neg.$ext" | wc -c | awk '{ printf "%.0f", $1 / 1e6 }')
    same="-"
    if [ -z "$first_tag" ]; then
      first_tag=$tag
    else
      same=$(compare_outputs "$first_tag" "$tag" "$ext")
      rm -f "$scratch/$tag".*
    fi
    rss_mb="-"
    [ $have_time = 1 ] && rss_mb=$(awk -v k="$(largest "${rss[@]}")" 'BEGIN { printf "%.0f", k / 1024 }')
    ratio=$(awk -v a="$t" -v b="$f" 'BEGIN { printf "%.1f", (b > 0) ? a / b : 0 }')
    row=$(printf '%-13s %-8s %8s %8s %7s %7s %8s %7s  %s' "$input->$ext" "$threads" "$t" "$f" \
      "$ratio" "$to_ms2" "$out_mb" "$rss_mb" "$same")
    echo "$row"
    rows+=("$row")
  done
  if [ -n "$reference" ]; then
    # One run of the reference binary on one thread; its bytes must be those of the first row.
    saved=$bin
    bin=$reference
    run_pelorin "$input" "$ext" 1 reference
    bin=$saved
    same=$(compare_outputs "$first_tag" reference "$ext")
    row=$(printf '%-13s %-8s reference %s: %s' "$input->$ext" 1 "$reference" "$same")
    echo "$row"
    rows+=("$row")
    rm -f "$scratch"/reference.*
  fi
  rm -f "$scratch/$first_tag".*
done
echo "load after: $(uptime | sed 's/.*load average: //')"
echo
header
printf '%s\n' "${rows[@]}"
