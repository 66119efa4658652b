#!/usr/bin/env bash
# Submits one Snakemake job to SLURM and prints its job id:
#   submit.sh RULE RUN THREADS MEM_MB RUNTIME_MINUTES JOBSCRIPT
# The job is named pelorin-<rule>-<run>, so that squeue shows what runs where and the
# jobs of a killed snakemake can be found and cancelled. Site settings (partition,
# account, QOS) come from the environment that sbatch reads: SBATCH_PARTITION,
# SBATCH_ACCOUNT, SBATCH_QOS.
set -eu
rule=$1 run=$2 threads=$3 mem_mb=$4 runtime=$5 jobscript=$6
name="pelorin-$rule-$run"
# A job of this name that still runs in this folder was left by a snakemake that was
# killed: snakemake locks the outputs, so no live one can be running it. It is cancelled
# rather than left to race the new job on the same outputs.
orphans=$(squeue --me -h -n "$name" -o '%i %Z' 2>/dev/null | awk -v dir="$PWD" '$2 == dir {print $1}') || true
if [ -n "$orphans" ]; then
  echo "submit.sh: cancelling job $orphans ($name), left running by an earlier snakemake" >&2
  scancel $orphans || true
fi
mkdir -p logs/slurm/exit
exec sbatch --parsable \
  --job-name="$name" \
  --cpus-per-task="$threads" \
  --mem="$mem_mb" \
  --time="$runtime" \
  --output="logs/slurm/$rule-$run-%j.log" \
  "$(dirname "$0")/job.sh" "$jobscript"
