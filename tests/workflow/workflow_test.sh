#!/usr/bin/env bash
# The Snakemake workflow on the shipped example (two runs, ms2 and cms2): its Pos and Neg
# files (and report, assignments, standard output) equal direct runs of Pelorin byte for
# byte, its table holds the runs' counts; features come from the sheet (DV, featureXML) or
# from pelorin-features; a changed setting runs again exactly the jobs it touches; a run
# that failed fails its job while the others are summarised; a failed or killed job leaves
# nothing under a finished name; and the SLURM profile submits jobs with the resources
# they declare, on a stand-in sbatch and on a real one-node cluster (when slurm-wlm and
# munge are installed).
# Usage: workflow_test.sh PELORIN PELORIN-FEATURES. Exits 77 (skipped) when snakemake is not
# installed.
set -euo pipefail
pelorin=$(realpath "$1")
finder=$(realpath "$2")
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v snakemake >/dev/null || { echo "snakemake is not installed: skipped"; exit 77; }

work=$(mktemp -d)
. "$repo/tests/workflow/slurm_cluster.sh"
trap 'slurm_cluster_stop; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The shipped samples; settings after the options go into the same --config.
snake() {
  local options=()
  while [ $# -gt 0 ] && [ "$1" != --config ]; do options+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  snakemake -s "$repo/workflow/Snakefile" "${options[@]}" --config samples="$repo/workflow/samples.tsv" "$@"
}

# Pelorin found on PATH, as a user has it after installing; it counts its runs in
# $PELORIN_CALLS, and a run named in the file $PELORIN_STALL stalls once (to be cancelled).
mkdir "$work/bin"
cat >"$work/bin/pelorin" <<WRAPPER
#!/bin/sh
case "\$*" in *.pos.*) [ -z "\${PELORIN_CALLS:-}" ] || echo "\$*" >>"\$PELORIN_CALLS" ;; esac
if [ -n "\${PELORIN_STALL:-}" ] && [ -f "\$PELORIN_STALL" ]; then
  case " \$* " in *" \$(cat "\$PELORIN_STALL").pos."*)
    rm -f "\$PELORIN_STALL"; : >"\$PELORIN_STALL.started"; exec sleep 60 ;;
  esac
fi
exec "$pelorin" "\$@"
WRAPPER
chmod +x "$work/bin/pelorin"
export PATH="$work/bin:$PATH"
calls() { cat "$1" 2>/dev/null | grep -c . || true; }

# Pelorin run directly, with the long options that the shipped config turns on, on
# FEATURES and DATA into the folder direct/NAME, under the base names the workflow gives
# (a report names the files beside it); then every file equals the workflow's.
option_on() { grep -qx "$1: true" "$repo/workflow/config.yaml"; }
same_as_direct_run() {  # NAME FEATURES DATA RESULTS
  local name=$1 direct="$work/direct/$1" options=()
  mkdir -p "$direct"
  option_on hires && options+=(--hires)
  "$pelorin" --help | grep -q -- --run-name && options+=(--run-name "$name")
  options+=(--threads 1)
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

echo "== local run, 2 cores, umask 027"
(umask 027 && snake --cores 2 --directory "$work/local" >"$work/local.log" 2>&1) ||
  { cat "$work/local.log"; fail "workflow run"; }
results="$work/local/results"
for file in summary.tsv index.html example-ms2/example-ms2.pos.ms2; do
  [ "$(stat -c %a "$results/$file")" = 640 ] || fail "$file: mode $(stat -c %a "$results/$file") under umask 027"
done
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

cp -a "$results" "$work/reference"

echo "== a changed flag runs Pelorin again on every run; the same flags as numbers or in another order do not"
PELORIN_CALLS="$work/calls.changed" snake --cores 2 --directory "$work/local" \
  --config 'flags={t: 1, c: 300}' >"$work/changed.log" 2>&1 || { cat "$work/changed.log"; fail "run with changed flags"; }
[ "$(calls "$work/calls.changed")" = 2 ] || { cat "$work/changed.log"; fail "Pelorin runs after a flag changed: $(calls "$work/calls.changed")"; }
grep -q -- "-c 300 -t 1 .*--threads 1 " "$work/calls.changed" || fail "arguments: $(cat "$work/calls.changed")"
[ "$results/summary.tsv" -nt "$work/reference/summary.tsv" ] || fail "the table was not made again after the flags changed"
printf 'flags: {t: 1, c: 300}\n' >"$work/numbers.yaml"
PELORIN_CALLS="$work/calls.same" snake --cores 2 --directory "$work/local" --configfile "$work/numbers.yaml" \
  >"$work/same.log" 2>&1 || { cat "$work/same.log"; fail "run with the same flags as numbers"; }
[ "$(calls "$work/calls.same")" = 0 ] || fail "the same flags as numbers ran Pelorin again"
PELORIN_CALLS="$work/calls.forced" snake --cores 2 --directory "$work/local" --configfile "$work/numbers.yaml" \
  -R pelorin >"$work/forced.log" 2>&1 || { cat "$work/forced.log"; fail "run with -R pelorin"; }
[ "$(calls "$work/calls.forced")" = 2 ] || fail "-R pelorin ran Pelorin $(calls "$work/calls.forced") times, not once a run"
if snake -n --directory "$work/local" --config 'flags={t: 1m}' >"$work/badflag.log" 2>&1; then
  fail "a flag value that is not a number was taken"
fi
grep -q "flag t: '1m' is not a number" "$work/badflag.log" || { cat "$work/badflag.log"; fail "message of a bad flag value"; }

echo "== features from pelorin-features, or from a featureXML; runs that failed are listed, the others summarised"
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
echo "not a spectrum file" >"$bad/text.mzML"
: >"$bad/empty.ms2"
head -c 1500 "$repo/tests/data/xml/six.mzXML" >"$bad/cut.mzXML"
{
  printf 'run\tdata\tfeatures\n'
  printf 'found\t%s\t\n' "$repo/examples/example.ms2"
  printf 'broken\t%s\tunreadable.dv\n' "$repo/examples/example.ms2"
  printf 'featurexml\t%s\t%s\n' "$fixtures/run.ms2" "$fixtures/run.featureXML"
  printf 'text\ttext.mzML\t%s\n' "$repo/examples/example.dv"
  printf 'empty\tempty.ms2\t%s\n' "$repo/examples/example.dv"
  printf 'cut\tcut.mzXML\t%s\n' "$fixtures/run.dv"
  printf 'nofeature\t%s\t%s\n' "$repo/examples/example.ms2" "$repo/examples/example.ms2"
} >"$bad/samples.tsv"
bad_run() {  # LOG [--config settings...]
  local log=$1
  shift
  if snakemake -s "$repo/workflow/Snakefile" --cores 2 --keep-going --directory "$bad" \
      --config samples="$bad/samples.tsv" pelorin_features="$bad/finder" "$@" >"$log" 2>&1; then
    cat "$log"
    fail "runs that failed counted as done"
  fi
}
# example.ms2 has no MS1 scans: pelorin-features finds no feature in it, a run that only
# allow_empty_runs lets through.
bad_run "$bad/log" allow_empty_runs=true
# Each failed run, with its reason: from the output of a Pelorin that ends with status 0
# after an input it could not read, or from its status 1 and its message.
while IFS='=' read -r run reason; do
  grep -Eq "^$run	pelorin	.*($reason)" "$bad/results/failed.tsv" ||
    { cat "$bad/results/failed.tsv"; fail "$run: not listed as failed with '$reason'"; }
  grep -q "^$run	NA	NA	" "$bad/results/summary.tsv" || fail "$run: no NA row in summary.tsv"
  grep -q "<tr><td>$run</td><td>pelorin</td>" "$bad/results/index.html" || fail "$run: not on the index page"
  [ -f "$bad/results/$run/$run.pelorin.txt.failed" ] || fail "$run: no .failed log"
done <<'FAILED'
broken=the features file could not be read|status 1 .*unreadable.dv
text=ERROR: Failure reading input file
empty=Warning: no MS/MS scan was read|status 1 .*empty.ms2
cut=ERROR: Failure indexing
FAILED
[ "$(grep -c . "$bad/results/failed.tsv")" = 5 ] || { cat "$bad/results/failed.tsv"; fail "failed.tsv lists other runs"; }
for run in found featurexml nofeature; do
  grep -q "^$run	[1-9]" "$bad/results/summary.tsv" || { cat "$bad/results/summary.tsv"; fail "$run: not summarised"; }
done
same_as_direct_run featurexml "$fixtures/run.featureXML" "$fixtures/run.ms2" "$bad/results"
# The finder's 4 threads scaled down to the 2 cores given; it runs in the temporary folder.
case "$(cat "$bad/finder.args")" in
  "--threads 2 $repo/examples/example.ms2 found.features.dv") ;;
  *) fail "finder arguments: $(cat "$bad/finder.args")" ;;
esac
"$finder" "$repo/examples/example.ms2" "$work/found.dv" >/dev/null 2>&1
cmp "$work/found.dv" "$bad/results/found/found.features.dv" || fail "features found by the workflow"
same_as_direct_run found "$bad/results/found/found.features.dv" "$repo/examples/example.ms2" "$bad/results"
[ -z "$(find "$bad/results/broken" ! -name 'broken.pelorin.txt.failed' ! -name 'broken.pelorin.txt.reason' \
    ! -path "$bad/results/broken")" ] || fail "the broken run left files: $(ls -A "$bad/results/broken")"

echo "== a changed flag runs Pelorin again, not the feature finder; without allow_empty_runs a run without features fails"
rm "$bad/finder.args"
PELORIN_CALLS="$bad/calls" bad_run "$bad/log2" 'flags={t: 1}'
[ ! -f "$bad/finder.args" ] || fail "the feature finder ran again after a flag of Pelorin changed"
[ "$(calls "$bad/calls")" = 7 ] || { cat "$bad/calls"; fail "Pelorin runs after the flag changed: $(calls "$bad/calls")"; }
for run in found nofeature; do
  grep -q "^$run	pelorin	no feature left after the filters" "$bad/results/failed.tsv" ||
    { cat "$bad/results/failed.tsv"; fail "$run: a run without features passed"; }
done
grep -q "^featurexml	[1-9]" "$bad/results/summary.tsv" || fail "featurexml: not summarised after the flag changed"

echo "== snakemake killed in the middle of a job"
killed="$work/killed"
mkdir -p "$killed"
cat >"$killed/stalling-pelorin" <<'STALL'
#!/bin/sh
# Writes half a Pos file, says so, and waits to be killed.
[ "$1" = --help ] && exit 0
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

echo "== SLURM status script: what each state of a job counts as"
standin="$work/standin"
mkdir "$standin"
cat >"$standin/sacct" <<'SACCT'
#!/bin/sh
# The state that $STATE names, as accounting gives it.
echo "$STATE"
SACCT
chmod +x "$standin/sacct"
while read -r state expected; do
  answer=$(cd "$work" && PATH="$standin:$PATH" STATE="$state" "$repo/workflow/profiles/slurm/status.sh" 7)
  [ "$answer" = "$expected" ] || fail "status of a job in state $state: $answer, not $expected"
done <<'STATES'
COMPLETED success
PENDING running
RUNNING running
COMPLETING running
REQUEUED running
SUSPENDED running
FAILED failed
CANCELLED+ failed
TIMEOUT failed
OUT_OF_MEMORY failed
NODE_FAIL failed
BOOT_FAIL failed
DEADLINE failed
PREEMPTED failed
STATES

echo "== SLURM profile: submitted to a stand-in sbatch that runs each job at once"
cat >"$standin/sbatch" <<'SBATCH'
#!/bin/sh
# Records the options, runs the job script, and answers with a job number as sbatch --parsable does.
for script; do :; done
echo "$*" >>"$PWD/sbatch.calls"
bash "$script" >/dev/null 2>&1 && echo done >>"$PWD/sbatch.states" || echo failed >>"$PWD/sbatch.states"
wc -l <"$PWD/sbatch.states" | tr -d ' '
SBATCH
cat >"$standin/sacct" <<'SACCT'
#!/bin/sh
# The state of job $2 (sacct -j N ...), as the stand-in sbatch recorded it.
state=$(sed -n "${2}p" "$PWD/sbatch.states")
[ "$state" = done ] && echo COMPLETED || echo FAILED
SACCT
chmod +x "$standin/sbatch" "$standin/sacct"
mkdir "$work/slurm"
# CI=true: snakemake then polls job states every second instead of every ten.
CI=true PATH="$standin:$PATH" snake --profile "$repo/workflow/profiles/slurm" --latency-wait 5 --directory "$work/slurm" \
  >"$work/slurm.log" 2>&1 || { cat "$work/slurm.log"; fail "run through the SLURM profile"; }
cmp "$work/reference/summary.tsv" "$work/slurm/results/summary.tsv" || fail "summary.tsv through SLURM"
for run in example-ms2 example-cms2; do
  grep -q -- "--job-name=pelorin-pelorin-$run --cpus-per-task=1 --mem=2000 --time=60 " "$work/slurm/sbatch.calls" ||
    { cat "$work/slurm/sbatch.calls"; fail "sbatch options of the Pelorin job of $run"; }
done

echo "== SLURM profile on a one-node SLURM cluster of its own"
missing=""
for program in munged slurmctld slurmd sbatch scontrol scancel; do
  command -v "$program" >/dev/null || missing="$missing $program"
done
# A skipped part says so in the form that scripts/skipped_tests.sh counts.
skipped() { printf 'workflow_test.sh: Skipped\nthe SLURM cluster run of the workflow test: %s\n' "$1"; }
if [ "${PELORIN_WORKFLOW_CLUSTER:-1}" = 0 ]; then
  echo "not run here: PELORIN_WORKFLOW_CLUSTER=0 (the sanitizer build leaves it to the plain one)"
elif [ -n "$missing" ]; then
  skipped "slurm-wlm and munge are not installed (no$missing)"
elif [ "$(id -u)" != 0 ]; then
  skipped "its daemons and jobs run as root"
else
  slurm_cluster_start "$work/cluster" ||
    { tail -n 5 "$work/cluster"/*.log "$work/cluster/munge"/*.log; fail "the test cluster did not start"; }
  cluster_pids=("${slurm_cluster_pids[@]}")
  on="$work/on-cluster"
  mkdir -p "$on" "$work/cluster-bin"
  # The shipped runs, and one whose data file is not a spectrum file.
  sed "s|\.\./examples/|$repo/examples/|g" "$repo/workflow/samples.tsv" >"$on/samples.tsv"
  printf 'bad\t%s\t%s\n' "$bad/text.mzML" "$repo/examples/example.dv" >>"$on/samples.tsv"
  cat >"$work/cluster-bin/sbatch" <<SBATCH
#!/bin/sh
echo "\$*" >>"$on/sbatch.calls"
exec "$(command -v sbatch)" "\$@"
SBATCH
  chmod +x "$work/cluster-bin/sbatch"
  # A job over its memory, to be killed by the cluster while the workflow runs.
  greedy=$(cd "$work" && sbatch --parsable --mem=50 --output=greedy.log --wrap \
    '/usr/bin/python3 -c "import time; x = bytearray(300 << 20); x[::4096] = bytes(len(x[::4096])); time.sleep(30)"')
  echo example-cms2 >"$work/stall"
  CI=true PATH="$work/cluster-bin:$PATH" PELORIN_STALL="$work/stall" snakemake -s "$repo/workflow/Snakefile" \
    --profile "$repo/workflow/profiles/slurm" --latency-wait 5 --directory "$on" --config samples="$on/samples.tsv" \
    >"$on.log" 2>&1 &
  snakemake_pid=$!
  for _ in $(seq 600); do [ -f "$work/stall.started" ] && break; sleep 0.1; done
  [ -f "$work/stall.started" ] || { kill "$snakemake_pid"; cat "$on.log"; fail "the job to cancel did not start"; }
  stalled=$(squeue -h -n pelorin-pelorin-example-cms2 -o %i)
  [ -n "$stalled" ] || { kill "$snakemake_pid"; fail "no job named pelorin-pelorin-example-cms2 in the queue"; }
  scancel "$stalled"
  if wait "$snakemake_pid"; then cat "$on.log"; fail "a run with a bad data file passed on the cluster"; fi
  # Retried with twice the memory and time; the bad run tried three times, then listed.
  grep -- "--job-name=pelorin-pelorin-example-cms2 " "$on/sbatch.calls" | grep -o -- "--mem=[0-9]* --time=[0-9]*" \
    >"$on/cms2.resources"
  printf -- '--mem=2000 --time=60\n--mem=4000 --time=120\n' | cmp -s - "$on/cms2.resources" ||
    { cat "$on/sbatch.calls" "$on.log"; fail "the cancelled job was not retried with more: $(cat "$on/cms2.resources")"; }
  [ "$(grep -c -- "--job-name=pelorin-pelorin-bad " "$on/sbatch.calls")" = 3 ] || fail "attempts of the bad run"
  grep -q "^bad	pelorin	pelorin ended with status\|^bad	pelorin	ERROR: Failure reading" "$on/results/failed.tsv" ||
    { cat "$on/results/failed.tsv"; fail "the bad run is not listed as failed"; }
  for run in example-ms2 example-cms2; do
    for file in "$work/reference/$run"/*; do
      case $file in
        *.html) cmp <(sed -E 's#id="(started|run-started)">[^<]*<#id="\1"><#g' "$file") \
                    <(sed -E 's#id="(started|run-started)">[^<]*<#id="\1"><#g' "$on/results/$run/${file##*/}") ;;
        *) cmp "$file" "$on/results/$run/${file##*/}" ;;
      esac || { diff "$file" "$on/results/$run/${file##*/}" | head -n 20
                fail "$run: ${file##*/} on the cluster differs from the local run"; }
    done
    grep "^$run	" "$work/reference/summary.tsv" | cmp -s - <(grep "^$run	" "$on/results/summary.tsv") ||
      fail "$run: its row of summary.tsv differs from the local run"
  done
  # Every job left its exit record; the controller still knows the finished ones.
  ms2_job=$(sed -n 's/.*--job-name=pelorin-pelorin-example-ms2 .*/x/p' "$on/sbatch.calls" | wc -l)
  [ "$ms2_job" = 1 ] || fail "the ms2 run was submitted $ms2_job times"
  [ "$(ls "$on/logs/slurm/exit" | wc -l)" = 6 ] || fail "exit records: $(ls "$on/logs/slurm/exit")"
  first=$(ls "$on/logs/slurm/exit" | sort -n | head -n 1)
  [ "$(cd "$on" && "$repo/workflow/profiles/slurm/status.sh" "$first")" != running ] || fail "status of a finished job"

  # --mem is held to: the cluster killed the job that took more, and it counts as failed.
  grep -q "exceeded memory limit" "$work/greedy.log" || fail "a job over its memory was not killed: $(cat "$work/greedy.log")"
  [ "$(cd "$work" && "$repo/workflow/profiles/slurm/status.sh" "$greedy")" = failed ] || fail "status of a job over its memory"

  echo "== the documented way to cancel the jobs of a killed snakemake: only this folder's"
  orphan=$(cd "$on" && sbatch --parsable --job-name=pelorin-pelorin-orphan --mem=10 --wrap 'sleep 60')
  other=$(cd "$work" && sbatch --parsable --job-name=pelorin-pelorin-orphan --mem=10 --wrap 'sleep 60')
  line=$(grep "^squeue --me" "$repo/docs/workflow.md")
  (cd "$on" && eval "$line")
  [ "$(squeue -h -j "$orphan" -o %T 2>/dev/null)" != RUNNING ] && [ "$(squeue -h -j "$orphan" -o %T 2>/dev/null)" != PENDING ] ||
    fail "the orphan job was not cancelled"
  [ -n "$(squeue -h -j "$other" -o %i 2>/dev/null)" ] || fail "a job of another folder was cancelled"
  scancel "$other"
  # A job that a killed snakemake left is cancelled when the job is submitted again.
  orphan=$(cd "$on" && sbatch --parsable --job-name=pelorin-features-orphan --mem=10 --wrap 'sleep 60')
  printf '#!/bin/sh\ntrue\n' >"$on/true.sh"
  chmod +x "$on/true.sh"
  again=$(cd "$on" && "$repo/workflow/profiles/slurm/submit.sh" features orphan 1 10 1 "$on/true.sh" 2>"$on/submit.err")
  grep -q "cancelling job $orphan (pelorin-features-orphan)" "$on/submit.err" || fail "submit.sh: $(cat "$on/submit.err")"
  case "$(squeue -h -j "$orphan" -o %T 2>/dev/null)" in RUNNING|PENDING) fail "the orphan job runs beside its new one" ;; esac
  [ "$again" -gt "$orphan" ] || fail "submit.sh answered '$again', not a job id"

  echo "== the status script on a job the controller has forgotten, and without a controller"
  forgotten=999999
  status_of() { (cd "$on" && "$repo/workflow/profiles/slurm/status.sh" "$1"); }
  [ "$(status_of $forgotten)" = failed ] || fail "a forgotten job without an exit record"
  echo 0 >"$on/logs/slurm/exit/$forgotten"
  [ "$(status_of $forgotten)" = success ] || fail "a forgotten job that ended with status 0"
  echo 1 >"$on/logs/slurm/exit/$forgotten"
  [ "$(status_of $forgotten)" = failed ] || fail "a forgotten job that ended with status 1"
  sed -e 's/^SlurmctldPort=.*/SlurmctldPort=1/' -e 's/^MessageTimeout=.*/MessageTimeout=1/' "$SLURM_CONF" \
    >"$work/unreachable.conf"
  [ "$(SLURM_CONF="$work/unreachable.conf" status_of "$first")" = running ] ||
    fail "a job whose controller cannot be reached"

  slurm_cluster_stop
  for pid in "${cluster_pids[@]}"; do
    ! kill -0 "$pid" 2>/dev/null || fail "daemon $pid still runs after the cluster was stopped"
  done
fi
echo "all workflow checks passed"
