#!/usr/bin/env bash
# The Snakemake workflow on the shipped example (two runs, ms2 and cms2): its Pos and Neg
# files (and report, assignments, standard output) equal direct runs of Pelorin byte for
# byte, its table holds the runs' counts; features come from the sheet (DV, featureXML) or
# from pelorin-features; a failed or killed job leaves nothing under a finished name; and
# the SLURM profile submits jobs with the resources they declare.
# Usage: workflow_test.sh PELORIN PELORIN-FEATURES. Exits 77 (skipped) when snakemake is not
# installed.
set -euo pipefail
pelorin=$(realpath "$1")
finder=$(realpath "$2")
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v snakemake >/dev/null || { echo "snakemake is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
snake() { snakemake -s "$repo/workflow/Snakefile" --config samples="$repo/workflow/samples.tsv" "$@"; }

# Pelorin found on PATH, as a user has it after installing.
mkdir "$work/bin"
ln -s "$pelorin" "$work/bin/pelorin"
export PATH="$work/bin:$PATH"

# Pelorin run directly, with the long options that the shipped config turns on, on
# FEATURES and DATA into the folder direct/NAME, under the base names the workflow gives
# (a report names the files beside it); then every file equals the workflow's.
option_on() { grep -qx "$1: true" "$repo/workflow/config.yaml"; }
same_as_direct_run() {  # NAME FEATURES DATA RESULTS
  local name=$1 direct="$work/direct/$1" options=()
  mkdir -p "$direct"
  option_on hires && options+=(--hires)
  option_on report && options+=(--report "$name.report.html")
  option_on assignments && options+=(--assignments "$name.assignments.tsv")
  (cd "$direct" && "$pelorin" "${options[@]}" "$2" "$3" "$name.pos.ms2" "$name.neg.ms2" >"$name.pelorin.txt" 2>&1)
  for file in "$direct"/*; do
    case $file in
      # A report names the time and the command line of its run.
      *.html) cmp <(sed -E 's#id="(started|run-started|run-command)">[^<]*<#id="\1"><#g' "$file") \
                  <(sed -E 's#id="(started|run-started|run-command)">[^<]*<#id="\1"><#g' "$4/$name/${file##*/}") ;;
      *) cmp "$file" "$4/$name/${file##*/}" ;;
    esac || fail "$name: ${file##*/} differs from a direct run"
  done
  [ "$(ls "$direct" | wc -l)" = "$(ls "$4/$name" | grep -vc features)" ] ||
    fail "$name: files $(ls "$4/$name"), direct run $(ls "$direct")"
}

echo "== local run, 2 cores"
snake --cores 2 --directory "$work/local" >"$work/local.log" 2>&1 || { cat "$work/local.log"; fail "workflow run"; }
results="$work/local/results"
for run in ms2 cms2; do
  same_as_direct_run "example-$run" "$repo/examples/example.dv" "$repo/examples/example.$run" "$results"
done
expected="run	scans	pos	neg	features	single	multiple	charge_1	charge_2	charge_3	charge_4	charge_5	charge_6	charge_7	charge_8	charge_9	assigned_share
example-ms2	12	7	5	7	7	0	1	4	2	0	0	0	0	0	0	0.5833
example-cms2	12	7	5	7	7	0	1	4	2	0	0	0	0	0	0	0.5833"
[ "$(cat "$results/summary.tsv")" = "$expected" ] || { cat "$results/summary.tsv"; fail "summary.tsv"; }
grep -q 'href="example-cms2/example-cms2.pos.ms2"' "$results/index.html" || fail "index.html links"
if option_on report; then
  grep -q 'href="example-ms2/example-ms2.report.html"' "$results/index.html" || fail "index.html report link"
fi
leftovers=$(find "$results" -name '.partial-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

echo "== features from pelorin-features, or from a featureXML; a run whose features cannot be read fails"
bad="$work/bad"
mkdir -p "$bad/unreadable.dv"
cat >"$bad/finder" <<'FINDER'
#!/bin/sh
# Records its arguments, then is pelorin-features.
echo "$*" >"${0%/*}/finder.args"
exec "$PELORIN_FEATURES" "$@"
FINDER
chmod +x "$bad/finder"
export PELORIN_FEATURES="$finder"
fixtures="$repo/tests/data/features"
printf 'run\tdata\tfeatures\nfound\t%s\t\nbroken\t%s\tunreadable.dv\nfeaturexml\t%s\t%s\n' \
  "$repo/examples/example.ms2" "$repo/examples/example.ms2" "$fixtures/run.ms2" "$fixtures/run.featureXML" \
  >"$bad/samples.tsv"
if snakemake -s "$repo/workflow/Snakefile" --cores 2 --keep-going --directory "$bad" \
    --config samples="$bad/samples.tsv" pelorin_features="$bad/finder" >"$bad/log" 2>&1; then
  fail "a run with an unreadable features file counted as done"
fi
same_as_direct_run featurexml "$fixtures/run.featureXML" "$fixtures/run.ms2" "$bad/results"
# The finder's 4 threads scaled down to the 2 cores given; it runs in the temporary folder.
case "$(cat "$bad/finder.args")" in
  "--threads 2 $repo/examples/example.ms2 found.features.dv") ;;
  *) fail "finder arguments: $(cat "$bad/finder.args")" ;;
esac
"$finder" "$repo/examples/example.ms2" "$work/found.dv" >/dev/null 2>&1
cmp "$work/found.dv" "$bad/results/found/found.features.dv" || fail "features found by the workflow"
same_as_direct_run found "$bad/results/found/found.features.dv" "$repo/examples/example.ms2" "$bad/results"
[ -f "$bad/results/broken/broken.pelorin.txt.failed" ] || fail "no .failed log for the broken run"
[ -z "$(find "$bad/results/broken" ! -name broken.pelorin.txt.failed ! -path "$bad/results/broken")" ] ||
  fail "the broken run left files: $(ls -A "$bad/results/broken")"

echo "== snakemake killed in the middle of a job"
killed="$work/killed"
mkdir -p "$killed"
cat >"$killed/stalling-pelorin" <<'STALL'
#!/bin/sh
# Writes half a Pos file, says so, and waits to be killed.
eval pos=\${$(($# - 1))}
printf 'H\thalf\n' >"$pos"
echo $$ >"${0%/*}/stalled"
exec sleep 60
STALL
chmod +x "$killed/stalling-pelorin"
# In a session of its own, so that the whole of it dies at once, as on a node that fails.
setsid snakemake -s "$repo/workflow/Snakefile" --cores 1 --directory "$killed" \
  --config samples="$repo/workflow/samples.tsv" pelorin="$killed/stalling-pelorin" >"$killed/log" 2>&1 &
snakemake_pid=$!
for _ in $(seq 300); do [ -f "$killed/stalled" ] && break; sleep 0.1; done
[ -f "$killed/stalled" ] || { kill -9 -- "-$snakemake_pid"; fail "the stalling job did not start"; }
kill -9 -- "-$snakemake_pid"
wait "$snakemake_pid" 2>/dev/null || true
# Either run may be the one that stalls: snakemake picks the order.
compgen -G "$killed/results/*/.partial-*/*.pos.ms2" >/dev/null || fail "the stalling job wrote no half file"
finished=$(find "$killed/results" -type f ! -path '*/.partial-*')
[ -z "$finished" ] || fail "a killed job left files under finished names: $finished"

echo "== runs from a folder pattern: dry run"
snakemake -s "$repo/workflow/Snakefile" -n --directory "$work/pattern" \
  --config pattern="$repo/examples/{run}.cms2" features_pattern="$repo/examples/{run}.dv" >"$work/pattern.log" 2>&1 ||
  { cat "$work/pattern.log"; fail "dry run with a pattern"; }
grep -q "input: $repo/examples/example.dv, $repo/examples/example.cms2" "$work/pattern.log" ||
  { cat "$work/pattern.log"; fail "the pattern's run and features"; }

echo "== SLURM profile: dry run"
snake -n --profile "$repo/workflow/profiles/slurm" --directory "$work/slurm-dry" >"$work/dry.log" 2>&1 ||
  { cat "$work/dry.log"; fail "dry run of the SLURM profile"; }
grep -q "^rule pelorin:" "$work/dry.log" || fail "the dry run plans no Pelorin job"

echo "== SLURM profile: submitted to a stand-in sbatch that runs each job at once"
cat >"$work/bin/sbatch" <<'SBATCH'
#!/bin/sh
# Records the options, runs the job script, and answers with a job number as sbatch --parsable does.
for script; do :; done
echo "$*" >>"$PWD/sbatch.calls"
bash "$script" >/dev/null 2>&1 && echo done >>"$PWD/sbatch.states" || echo failed >>"$PWD/sbatch.states"
wc -l <"$PWD/sbatch.states" | tr -d ' '
SBATCH
cat >"$work/bin/sacct" <<'SACCT'
#!/bin/sh
# The state of job $2 (sacct -j N ...), as the stand-in sbatch recorded it.
state=$(sed -n "${2}p" "$PWD/sbatch.states")
[ "$state" = done ] && echo COMPLETED || echo FAILED
SACCT
chmod +x "$work/bin/sbatch" "$work/bin/sacct"
mkdir "$work/slurm"
# CI=true: snakemake then polls job states every second instead of every ten.
CI=true snake --profile "$repo/workflow/profiles/slurm" --latency-wait 5 --directory "$work/slurm" \
  >"$work/slurm.log" 2>&1 || { cat "$work/slurm.log"; fail "run through the SLURM profile"; }
cmp "$results/summary.tsv" "$work/slurm/results/summary.tsv" || fail "summary.tsv through SLURM"
[ "$(grep -c -- '--cpus-per-task=1 --mem=2000 --time=60 ' "$work/slurm/sbatch.calls")" = 2 ] ||
  { cat "$work/slurm/sbatch.calls"; fail "sbatch options of the two Pelorin jobs"; }
echo "all workflow checks passed"
