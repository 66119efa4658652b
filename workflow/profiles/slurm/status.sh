#!/usr/bin/env bash
# Tells snakemake how a SLURM job stands: running, success or failed. Without it a job
# killed by SLURM (time or memory limit, node failure) would be waited for forever.
set -u
job=$1
state=$(sacct -j "$job" -X -n -P -o State 2>/dev/null | head -n 1)
if [ -z "$state" ]; then
  state=$(scontrol show job "$job" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
fi
case "${state%% *}" in
  COMPLETED) echo success ;;
  ""|PENDING|RUNNING|REQUEUED|RESIZING|SUSPENDED|CONFIGURING|COMPLETING) echo running ;;
  *) echo failed ;;
esac
